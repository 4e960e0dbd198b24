#pragma once
// Secrets kept in files of the machine (passwords the programs need but never show or log): each in
// a file of its own, readable by its owner only.

#include <filesystem>
#include <string>

namespace platform {

// Reads the secret from `file`: its first line without the line end. Refuses, with `error` naming
// the file and the reason and `out` untouched, a file that is missing, unreadable, a symbolic link
// (never followed: it could lead to another owner-only file), any other kind than a regular file (a
// pipe, socket, device or folder: never waited on, so a pipe cannot hold the caller up), or one
// readable by group or others ("... is readable by other users than its owner; allow its owner only
// (chmod 600)"), or one whose first line is empty ("... is empty ..."). The secret never appears in
// `error`. Every reader of a secret file uses this one.
bool readSecret(const std::filesystem::path& file, std::string& out, std::string& error);

} // namespace platform

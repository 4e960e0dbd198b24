#pragma once
// Secrets kept in files of the machine (passwords the programs need but never show or log): each in
// a file of its own, readable by its owner only.

#include <filesystem>
#include <string>

namespace platform {

// Reads the secret from `file`: its first line without the line end. Refuses, with `error` naming
// the file and the reason and `out` untouched, a file that is missing, not a regular file,
// unreadable, or readable by group or others ("... is readable by other users than its owner;
// allow its owner only (chmod 600)"). The secret never appears in `error`.
bool readSecret(const std::filesystem::path& file, std::string& out, std::string& error);

} // namespace platform

#pragma once
// What the export program reads from outside: its settings file "exmerge.ini" (read as
// GetPrivateProfileString reads an initialisation file), the mailbox list it names, and the
// mailbox and folder names it turns into the names of the files it writes.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/text.h"

namespace exmerge {

using Section = std::map<std::string, std::string, platform::LessNoCase>;

// The keys of one section of an initialisation file, as GetPrivateProfileString reads them: no
// comments after values, blanks around names and values dropped, names without regard to case,
// the first of a key that is given twice; a line beginning with "[" but without its "]" is passed
// over (it heads no section, nor ends one).
Section readSection(const std::string& text, std::string_view section);

// The mailboxes of a mailbox list: one distinguished name a line (LF or CR LF), blank lines passed
// over.
std::vector<std::string> mailboxList(const std::string& text);

// The alias of a mailbox's distinguished name: the value of its last "cn=" ("/o=ORG/ou=SITE/
// cn=Recipients/cn=jsmith" gives "jsmith"); quotes around it dropped.
std::string aliasOf(std::string_view dn);

// The file of a mail folder below the mailbox's export folder: "Inbox/Projects" ->
// Inbox.sbd/Projects.mbox. A component "", "." or ".." gets a "_" in front, so that the file always
// lies below `mailboxFolder`.
std::filesystem::path folderFile(const std::filesystem::path& mailboxFolder, const std::string& folder);

// The mail folder of a file below a mailbox's export folder, the reverse of folderFile
// ("Inbox.sbd/Projects.mbox": "Inbox/Projects"); nullopt for a file that is no "*.mbox" or lies in
// a folder not named "*.sbd".
std::optional<std::string> folderOfFile(const std::filesystem::path& relative);

// The mail folders of a mailbox's export folder, the reverse of folderFile: every "*.mbox" file,
// "Inbox.sbd/Projects.mbox" as "Inbox/Projects", in name order (a folder before its sub-folders).
// Files in folders not named "*.sbd" are no mail folders; links are never followed nor taken (the
// import reports them). Raises std::filesystem::filesystem_error
// when the folder cannot be read.
struct ExportedFolder {
    std::string name;
    std::filesystem::path file;
};
std::vector<ExportedFolder> exportedFolders(const std::filesystem::path& mailboxFolder);

// The folders chosen by "ListOfFolders" and "ApplyActionToSubFolders".
struct Choice {
    std::vector<std::string> folders; // empty: every folder
    bool subFolders = false;

    bool wants(const std::string& folder) const;
};

// "ListOfFolders" (names separated by ";", letter case ignored; empty: every folder) and
// "ApplyActionToSubFolders" ("1" adds the sub-folders of the chosen ones).
Choice choiceFrom(const std::string& list, const std::string& subFolders);

} // namespace exmerge

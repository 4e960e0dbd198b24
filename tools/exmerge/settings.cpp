/*
 * Turns the settings text and the lists it names into values the program can act on, and maps mail
 * folder names to export files and back. The caller decodes the text first. The list parsers
 * accept CRLF or LF line ends. The two mapping functions must stay a matched pair: what the export
 * writes under one rule, the import recognises under the other. Nothing here keeps state between
 * calls or writes to disk.
 */
#include "tools/exmerge/settings.h"

#include <algorithm>
#include <sstream>

namespace exmerge {

namespace fs = std::filesystem;

// A section's keys are collected wherever its heading appears, so two blocks with the same heading
// are read as one. Keys before the first heading are ignored.
Section readSection(const std::string& text, std::string_view section) {
    Section keys;
    bool inside = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string_view trimmed = platform::trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            // A "[" without its "]" heads no section: the line is passed over.
            const std::size_t close = trimmed.find(']');
            if (close != std::string_view::npos) {
                inside = platform::equalsNoCase(platform::trim(trimmed.substr(1, close - 1)), section);
            }
            continue;
        }
        // The test for "=" must come before the look at the first character: a blank line has no
        // "=", so front() is never called on an empty view.
        const std::size_t equals = trimmed.find('=');
        if (!inside || equals == std::string_view::npos || trimmed.front() == ';') {
            continue;
        }
        keys.emplace(std::string(platform::trim(trimmed.substr(0, equals))),
                     std::string(platform::trim(trimmed.substr(equals + 1))));
    }
    return keys;
}

// Order and duplicates are kept, and blanks around a name stay; only lines with nothing but blanks
// are dropped.
std::vector<std::string> mailboxList(const std::string& text) {
    std::vector<std::string> mailboxes;
    std::istringstream lines(text);
    for (std::string dn; std::getline(lines, dn);) {
        if (!dn.empty() && dn.back() == '\r') {
            dn.pop_back();
        }
        if (!platform::trim(dn).empty()) {
            mailboxes.push_back(dn);
        }
    }
    return mailboxes;
}

// Steps through each "cn=" and keeps the last: "/o=Org/cn=Recipients/cn=jsmith" gives "jsmith".
// Without a "cn=" the whole text is the alias. The result can be empty, so callers must check it
// before using it as a folder name.
std::string aliasOf(std::string_view dn) {
    std::size_t at = std::string_view::npos;
    for (std::size_t from = 0;;) {
        const std::size_t found = platform::findNoCase(dn, "cn=", from);
        if (found == std::string_view::npos) {
            break;
        }
        at = found;
        from = found + 1;
    }
    std::string alias(platform::trim(at == std::string_view::npos ? dn : dn.substr(at + 3)));
    if (alias.size() >= 2 && alias.front() == '"' && alias.back() == '"') {
        alias = alias.substr(1, alias.size() - 2);
    }
    return alias;
}

fs::path folderFile(const fs::path& mailboxFolder, const std::string& folder) {
    fs::path file = mailboxFolder;
    std::size_t at = 0;
    for (;;) {
        const std::size_t slash = folder.find('/', at);
        const std::string part =
            folder.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        // An empty part would give the file name ".mbox", which has no extension for
        // std::filesystem, and folderOfFile would reject it. The "_" is not taken off again on the
        // way back.
        const std::string safe = part == "." || part == ".." || part.empty() ? "_" + part : part;
        if (slash == std::string::npos) {
            return file / (safe + ".mbox");
        }
        file /= safe + ".sbd";
        at = slash + 1;
    }
}

// Only the last extension is removed, so "Inbox.sbd/a.b.mbox" gives "Inbox/a.b". The extensions
// must match in letter case.
std::optional<std::string> folderOfFile(const fs::path& relative) {
    if (relative.extension() != ".mbox" || relative.stem().empty()) {
        return std::nullopt;
    }
    std::string name;
    for (const fs::path& part : relative.parent_path()) {
        if (part == ".") {
            continue;
        }
        if (part.extension() != ".sbd" || part.stem().empty()) {
            return std::nullopt;
        }
        name += part.stem().string() + "/";
    }
    return name + relative.stem().string();
}

std::vector<ExportedFolder> exportedFolders(const fs::path& mailboxFolder) {
    std::vector<ExportedFolder> found;
    for (auto it = fs::recursive_directory_iterator(mailboxFolder); it != fs::recursive_directory_iterator();
         ++it) {
        // is_regular_file() follows links, so the link test has to stand beside it.
        if (it->is_symlink() || !it->is_regular_file()) {
            continue;
        }
        if (const std::optional<std::string> name =
                folderOfFile(it->path().lexically_relative(mailboxFolder))) {
            found.push_back({*name, it->path()});
        }
    }
    // Directory iteration has no fixed order; sorting makes the result repeatable.
    std::sort(found.begin(), found.end(),
              [](const ExportedFolder& a, const ExportedFolder& b) { return a.name < b.name; });
    return found;
}

bool Choice::wants(const std::string& folder) const {
    if (folders.empty()) {
        return true;
    }
    for (const std::string& chosen : folders) {
        if (platform::equalsNoCase(folder, chosen)) {
            return true;
        }
        // The size test guards the index, and the "/" keeps "Inbox" from matching "Inbox2" while
        // "Inbox/Projects" matches.
        if (subFolders && folder.size() > chosen.size() && folder[chosen.size()] == '/' &&
            platform::equalsNoCase(std::string_view(folder).substr(0, chosen.size()), chosen)) {
            return true;
        }
    }
    return false;
}

Choice choiceFrom(const std::string& list, const std::string& subFolders) {
    Choice choice;
    std::size_t at = 0;
    // "Inbox;Sent" ends its names at 5 and 10; the next start, 11, is past the size and stops the
    // loop. An empty list, or only ";", leaves no names, which wants() takes as every folder.
    while (at <= list.size()) {
        std::size_t semicolon = list.find(';', at);
        if (semicolon == std::string::npos) {
            semicolon = list.size();
        }
        const std::string_view name = platform::trim(std::string_view(list).substr(at, semicolon - at));
        if (!name.empty()) {
            choice.folders.emplace_back(name);
        }
        at = semicolon + 1;
    }
    choice.subFolders = platform::trim(subFolders) == "1";
    return choice;
}

} // namespace exmerge

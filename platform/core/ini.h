#pragma once
// A reader of ordinary INI files (UTF-8): "[section]" lines, "key = value" lines, comments starting
// with ";" or "#", a comment after a section header, and a comment after a value where a ";"
// follows a blank. Section and key names are compared without regard to letter case. This reads the
// machine's own settings; the Windows initialisation-file writer is a separate facility.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"

namespace platform {

// A file that cannot be read (75 "Path/File access error") or parsed (321 "Invalid file format"); the
// description names the file and, for a syntax error, the line.
class IniError : public Error {
public:
    IniError(long number, std::string description) : Error(number, std::move(description)) {}
};

class IniDocument {
public:
    using Section = std::vector<std::pair<std::string, std::string>>; // keys in file order

    // Parses text; `origin` names the source in errors. Raises IniError on a line that is neither
    // blank, comment, section header nor key=value, on an unterminated section header, or on text
    // other than a comment after a section header.
    static IniDocument parse(const std::string& text, const std::string& origin);
    // Reads and parses a file. Raises IniError naming the file when it cannot be read.
    static IniDocument load(const std::filesystem::path& file);

    bool hasSection(std::string_view section) const;
    // The value of a key (last one wins), without surrounding blanks and without one pair of
    // enclosing double quotes.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    std::string get(std::string_view section, std::string_view key, std::string fallback) const;
    // All keys of a section in file order; empty when the section is missing.
    const Section& section(std::string_view section) const;

    void set(std::string_view section, std::string_view key, std::string value);

private:
    std::map<std::string, Section, LessNoCase> sections_;
};

} // namespace platform

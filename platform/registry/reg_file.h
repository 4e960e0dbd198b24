#pragma once
// Files in the registry editor's export format, read and written.
//
// Read: version 5 ("Windows Registry Editor Version 5.00"; UTF-16LE with byte-order mark, or
// UTF-8 with or without one) and version 4 ("REGEDIT4"; 8-bit text in the ANSI code page), LF or
// CR LF, ";" comment lines, key lines "[KEY]" and "[-KEY]", value lines "name"=... and @=...
// with "text", dword:, hex:, hex(N): (continued over lines ending with "\") and - (deletion).
// Only keys of HKEY_LOCAL_MACHINE (also written HKLM) are accepted.
//
// Written: version 5 as the Windows registry editor writes it: CR LF, the header and an empty line,
// each key as "[HKEY_LOCAL_MACHINE\...]" followed by its values (the default value first) and an
// empty line; hex data wrapped before column 80 with ",\" and a two-blank indent.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/registry/registry.h"

namespace platform {

// A malformed file, 321 "Invalid file format": the line (1-based) and what is wrong there; the
// description is "line <n>: <reason>".
class RegFileError : public Error {
public:
    RegFileError(int line, const std::string& reason)
        : Error(kInvalidFileFormat, "line " + std::to_string(line) + ": " + reason), line_(line),
          reason_(reason) {}
    int line() const { return line_; }
    const std::string& reason() const { return reason_; }

private:
    int line_;
    std::string reason_;
};

struct RegFileEntry {
    enum class Kind { Key, DeleteKey, Value, DeleteValue };
    Kind kind = Kind::Key;
    std::string key; // below HKEY_LOCAL_MACHINE ("" for the root); for values, their key
    RegValue value;  // Value: the value; DeleteValue: its name
    int line = 0;
};

struct RegFile {
    int version = 5; // 4 for REGEDIT4
    std::vector<RegFileEntry> entries;
};

// Parses a file as read from disk (any of the encodings above). String data of a REGEDIT4 file
// (quoted, and hex(1), hex(2), hex(7)) is converted from the code page `ansiCodePage` to UTF-16LE,
// as the registry editor does on import. Raises RegFileError for a malformed file.
RegFile parseRegFile(std::string_view bytes, int ansiCodePage);

// Applies the entries in one update of `registry`: key lines create keys, "[-KEY]" deletes a key
// with everything below it (values that follow it, up to the next key line, are ignored), "=-"
// deletes a value; deleting what does not exist is no error.
void applyRegFile(Registry& registry, const RegFile& file);

// The value as one or more lines of a version 5 file, each ended by CR LF.
std::string formatRegValue(const RegValue& value);

// The branch `key` (below HKEY_LOCAL_MACHINE; "" for all of it) as the text of a version 5 export,
// UTF-8 with CR LF: subkeys depth-first in the order the registry enumerates them, sorted as
// Windows sorts key names. nullopt when the key does not exist.
std::optional<std::string> exportRegBranch(Registry& registry, std::string_view key);

// Version 5 text as the registry editor stores it: UTF-16LE with byte-order mark.
std::string toUtf16leFile(std::string_view utf8);

inline constexpr std::string_view kRegHeader5 = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kRegHeader4 = "REGEDIT4";
inline constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";

} // namespace platform

#pragma once
// What a Windows machine knows about itself, read from the machine directory's machine.ini.
// Every setting has a default, so an empty machine.ini is a valid machine.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/core/ini.h"
#include "platform/core/text.h"

namespace platform {

// A machine directory that is missing (76 "Path not found"), whose machine.ini cannot be read or parsed
// (the IniError's number), or whose setting is not valid (5 "Invalid procedure call or argument").
// The description names the path (and the line, for a syntax error). Programs end with exit code 2 on
// it.
class MachineError : public Error {
public:
    explicit MachineError(std::string description, long number = kInvalidProcedureCall)
        : Error(number, std::move(description)) {}
};

// A local date and time on the machine's clock.
struct LocalDateTime {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
    auto operator<=>(const LocalDateTime&) const = default;
};

struct MachineConfig {
    std::filesystem::path directory; // the machine directory, absolute

    // [drives]: drive letter (upper case) to host directory, absolute. Defaults C=drive_c, Z=/.
    std::map<char, std::filesystem::path> drives;
    // [shares]: "\\server\share" (compared without case) to host directory, absolute.
    std::map<std::string, std::filesystem::path, LessNoCase> shares;
    // [programs]: bare Windows program name (without ".exe", compared without case) to host
    // executable. Empty by default: the process layer finds the project's stand-ins for regedit,
    // notepad, explorer and regsvr32 beside the running program; an entry overrides that.
    std::map<std::string, std::string, LessNoCase> programs;

    // [system]
    int ansiCodePage = 1252;        // ansi_code_page
    int userDefaultLanguage = 1033; // user_default_language (default from LANG, else 1033)
    std::string computerName;       // computer_name (default: the host name, upper case)
    std::string domain;             // domain (default "WORKGROUP")
    std::string userName;           // user_name (default: the host user's login name)
    bool remoteSession = false;     // remote_session (yes/no, true/false, 1/0)

    // [regional]
    std::string shortDatePattern = "M/d/yyyy";  // short_date
    std::string longTimePattern = "h:mm:ss tt"; // long_time
    std::string amDesignator = "AM";            // am
    std::string pmDesignator = "PM";            // pm

    // [clock] fixed = YYYY-MM-DD HH:MM:SS: the machine's clock stands still at that local time.
    std::optional<LocalDateTime> fixedClock;

    // Everything in machine.ini, for facilities that keep further settings there.
    IniDocument ini;

    // Reads `directory`/machine.ini (a missing file is an empty one). Raises MachineError when the
    // directory does not exist or the file cannot be read or parsed, or a setting is malformed.
    static MachineConfig load(const std::filesystem::path& directory);

    // The machine directory named by RAVENHOLD_MACHINE, or the default
    // "$XDG_DATA_HOME/ravenhold/machine" (XDG_DATA_HOME defaulting to ~/.local/share).
    static std::filesystem::path directoryFromEnvironment();
};

// Parses "yes"/"no", "true"/"false", "1"/"0", "on"/"off"; nullopt for anything else.
std::optional<bool> parseBool(std::string_view text);

} // namespace platform

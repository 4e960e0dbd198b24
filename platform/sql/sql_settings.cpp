#include "platform/sql/sql_settings.h"

#include <cctype>

#include "platform/core/machine_config.h"
#include "platform/core/text.h"

namespace platform::sql {

SqlSettings readSqlSettings(const MachineConfig& config) {
    SqlSettings s;
    const IniDocument& ini = config.ini;
    std::string origin = (config.directory / "machine.ini").string();

    std::string state = toLower(ini.get("sql", "state", "running"));
    if (state == "running") {
        s.running = true;
    } else if (state == "stopped") {
        s.running = false;
    } else {
        throw MachineError(origin + ": [sql] state must be running or stopped, not \"" + state + "\"");
    }

    std::filesystem::path data = ini.get("sql", "data", "sql");
    s.dataFolder = data.is_absolute() ? data : config.directory / data;

    for (char c : ini.get("sql", "unreachable_drives", "")) {
        if (c == ' ' || c == ',' || c == ';' || c == ':' || c == '\t') {
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            throw MachineError(origin + ": [sql] unreachable_drives must list drive letters");
        }
        s.unreachableDrives.insert(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }

    std::string shares = ini.get("sql", "service_reaches_shares", "no");
    auto reaches = parseBool(shares);
    if (!reaches) {
        throw MachineError(origin + ": [sql] service_reaches_shares must be yes or no");
    }
    s.serviceReachesShares = *reaches;

    s.odbc = ini.get("sql", "odbc", "");
    s.computerName = config.computerName;
    return s;
}

bool isLocalServerName(std::string_view server, const std::string& computerName) {
    std::string_view name = trim(server);
    return name.empty() || equalsNoCase(name, "(local)") || name == "." || equalsNoCase(name, "localhost") ||
           name == "127.0.0.1" || (!computerName.empty() && equalsNoCase(name, computerName));
}

} // namespace platform::sql

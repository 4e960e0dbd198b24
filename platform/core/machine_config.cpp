/*
 * Builds a MachineConfig in one pass: load settles the directory first, parses machine.ini into
 * the IniDocument it keeps, then turns sections of that document into typed fields. Values that
 * depend on the host, such as language, computer name and user name, come from small helpers and
 * yield to the file's own setting. The value parsers throw MachineError on malformed text, and
 * whereIs opens the file a second time to find the line to blame. Relative paths are taken against
 * the machine directory, so that must be absolute before drives and shares are read.
 */
#include "platform/core/machine_config.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

// An absolute value replaces the base altogether. Normalising works on the text alone: "../data"
// against "/srv/m" gives "/srv/data", and the target need not exist.
fs::path resolveAgainst(const fs::path& base, const std::string& value) {
    fs::path p(value);
    return (p.is_absolute() ? p : base / p).lexically_normal();
}

int languageFromLang() {
    const char* lang = std::getenv("LANG");
    if (lang == nullptr) {
        return 1033;
    }
    std::string l(lang);
    struct Entry {
        const char* prefix;
        int id;
    };
    // The first matching prefix wins, so regional entries must stand before their bare language.
    // "de_CH.UTF-8" stops at "de_CH" with 2055, while "de_DE.UTF-8" runs on to "de" and gives
    // 1031.
    static const Entry table[] = {
        {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105}, {"en", 1033},    {"de_CH", 2055}, {"de_AT", 3079},
        {"de", 1031},    {"fr_CA", 3084}, {"fr_BE", 2060}, {"fr_CH", 4108}, {"fr", 1036},    {"ja", 1041},
        {"ko", 1042},    {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh", 2052},    {"it", 1040},    {"es", 3082},
        {"nl", 1043},    {"pt_BR", 1046}, {"pt", 2070},    {"sv", 1053},    {"da", 1030},    {"nb", 1044},
        {"fi", 1035},    {"ru", 1049},    {"pl", 1045},    {"cs", 1029},    {"hu", 1038},    {"tr", 1055},
    };
    for (const auto& e : table) {
        if (l.rfind(e.prefix, 0) == 0) {
            return e.id;
        }
    }
    return 1033;
}

std::string hostName() {
    char buf[256] = {};
    // The buffer starts zeroed and its last byte is held back from the call, so the text is
    // terminated even when the name is cut short.
    if (gethostname(buf, sizeof buf - 1) != 0) {
        return "LOCALHOST";
    }
    std::string n(buf);
    if (auto dot = n.find('.'); dot != std::string::npos) {
        n.erase(dot);
    }
    return toUpper(n);
}

std::string loginName() {
    if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) {
        return pw->pw_name;
    }
    if (const char* u = std::getenv("USER")) {
        return u;
    }
    return "user";
}

// Where a key's value stands, for a message about it: "file:line" of the key's last line in its
// section (the one that counts), or the file alone when the line cannot be found again.
std::string whereIs(const fs::path& file, std::string_view section, std::string_view key) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::string current;
    int number = 0;
    int found = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string_view t = trim(line);
        if (t.empty() || t.front() == ';' || t.front() == '#') {
            continue;
        }
        if (t.front() == '[') {
            // A header without its closing bracket clears the section, so that keys below it are
            // not credited to the one above. A lone "[" goes the same way, which keeps size() - 2
            // from wrapping below zero.
            current = t.back() == ']' ? std::string(trim(t.substr(1, t.size() - 2))) : std::string();
            continue;
        }
        const auto eq = t.find('=');
        if (eq != std::string_view::npos && equalsNoCase(current, section) &&
            equalsNoCase(trim(t.substr(0, eq)), key)) {
            found = number;
        }
    }
    return found == 0 ? file.string() : file.string() + ":" + std::to_string(found);
}

int parseInt(const std::string& text, const char* section, const char* key, const fs::path& file) {
    try {
        std::size_t used = 0;
        int v = std::stoi(text, &used, 10);
        // stoi stops quietly at the first odd character: "12ab" gives 12 with used at 2 against a
        // size of 4. Such text leaves the try block and meets the same throw as text that is no
        // number or does not fit an int.
        if (used == text.size()) {
            return v;
        }
    } catch (const std::exception&) {
    }
    throw MachineError(whereIs(file, section, key) + ": [" + section + "] " + key + " is not a number: \"" +
                       text + "\"");
}

std::optional<LocalDateTime> parseClock(const std::string& text, const fs::path& file) {
    LocalDateTime t;
    char tail = 0;
    // The final %c catches leftovers: a well-formed value fills six fields and leaves it unread,
    // whereas "2024-05-01 10:00:00Z" fills seven and is refused. The count is tested before the
    // ranges.
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                    &t.second, &tail) != 6 ||
        t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
        t.minute > 59 || t.second < 0 || t.second > 59) {
        throw MachineError(whereIs(file, "clock", "fixed") +
                           ": [clock] fixed must be \"YYYY-MM-DD HH:MM:SS\", not \"" + text + "\"");
    }
    return t;
}

} // namespace

std::optional<bool> parseBool(std::string_view text) {
    text = trim(text);
    for (auto t : {"yes", "true", "1", "on"}) {
        if (equalsNoCase(text, t)) {
            return true;
        }
    }
    for (auto f : {"no", "false", "0", "off"}) {
        if (equalsNoCase(text, f)) {
            return false;
        }
    }
    // Kept apart from false, so that a caller can refuse a misspelt word instead of reading it as
    // no.
    return std::nullopt;
}

fs::path MachineConfig::directoryFromEnvironment() {
    // An empty variable counts as unset, here and below; taken at its word it would yield an empty
    // or relative path.
    if (const char* m = std::getenv("RAVENHOLD_MACHINE"); m != nullptr && *m != '\0') {
        return fs::path(m);
    }
    fs::path data;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x != '\0') {
        data = x;
    } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
        data = fs::path(h) / ".local" / "share";
    } else {
        data = "/var/lib";
    }
    return data / "ravenhold" / "machine";
}

MachineConfig MachineConfig::load(const fs::path& directory) {
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) {
        throw MachineError(
            "machine directory not found: " + directory.string() +
                " (set RAVENHOLD_MACHINE to a machine directory, or create one with provision-machine)",
            kPathNotFound);
    }
    MachineConfig c;
    c.directory = fs::absolute(directory, ec).lexically_normal();
    // A directory given as "/srv/m/" keeps its final slash when normalised and so has no file
    // name; parent_path then drops just the slash and leaves "/srv/m".
    if (c.directory.has_filename() == false && c.directory.has_parent_path() && c.directory != "/") {
        c.directory = c.directory.parent_path();
    }
    const fs::path file = c.directory / "machine.ini";
    if (fs::exists(file, ec)) {
        try {
            c.ini = IniDocument::load(file);
        } catch (const IniError& e) {
            throw MachineError(e.description(), e.number());
        }
    }

    // The defaults go in before the section is read, so an entry may replace either of them, and
    // an entry with an empty value takes the drive away.
    c.drives['C'] = c.directory / "drive_c";
    c.drives['Z'] = "/";
    for (const auto& [k, v] : c.ini.section("drives")) {
        std::string key = toUpper(trim(k));
        if (key.size() == 2 && key[1] == ':') {
            key.pop_back();
        }
        if (key.size() != 1 || key[0] < 'A' || key[0] > 'Z') {
            throw MachineError(whereIs(file, "drives", k) + ": [drives] \"" + k + "\" is not a drive letter");
        }
        if (v.empty()) {
            c.drives.erase(key[0]);
        } else {
            c.drives[key[0]] = resolveAgainst(c.directory, v);
        }
    }
    for (const auto& [k, v] : c.ini.section("shares")) {
        std::string name(trim(k));
        // Paths::toHost looks a share up by a root with two leading backslashes and no final one,
        // so "server\share\" is brought to "\\server\share".
        while (!name.empty() && (name.back() == '\\' || name.back() == '/')) {
            name.pop_back();
        }
        if (name.rfind("\\\\", 0) != 0) {
            name = "\\\\" + name;
        }
        c.shares[name] = resolveAgainst(c.directory, v);
    }

    for (const auto& [k, v] : c.ini.section("programs")) {
        std::string name(trim(k));
        if (name.size() > 4 && equalsNoCase(name.substr(name.size() - 4), ".exe")) {
            name.resize(name.size() - 4);
        }
        c.programs[name] = v;
    }

    const IniDocument& ini = c.ini;
    if (auto v = ini.get("system", "ansi_code_page")) {
        c.ansiCodePage = parseInt(*v, "system", "ansi_code_page", file);
    }
    c.userDefaultLanguage = languageFromLang();
    if (auto v = ini.get("system", "user_default_language")) {
        c.userDefaultLanguage = parseInt(*v, "system", "user_default_language", file);
    }
    c.computerName = ini.get("system", "computer_name", hostName());
    c.domain = ini.get("system", "domain", "WORKGROUP");
    c.userName = ini.get("system", "user_name", loginName());
    if (auto v = ini.get("system", "remote_session")) {
        auto b = parseBool(*v);
        if (!b) {
            throw MachineError(whereIs(file, "system", "remote_session") +
                               ": [system] remote_session must be yes or no");
        }
        c.remoteSession = *b;
    }
    c.shortDatePattern = ini.get("regional", "short_date", c.shortDatePattern);
    c.longTimePattern = ini.get("regional", "long_time", c.longTimePattern);
    c.amDesignator = ini.get("regional", "am", c.amDesignator);
    c.pmDesignator = ini.get("regional", "pm", c.pmDesignator);
    // An empty value leaves fixedClock unset instead of being refused as malformed.
    if (auto v = ini.get("clock", "fixed"); v && !v->empty()) {
        c.fixedClock = parseClock(*v, file);
    }
    return c;
}

} // namespace platform

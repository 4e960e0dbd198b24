#include "platform/sql/tsql.h"

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/sql/sql_server.h"

namespace platform::sql {

std::string quoteName(std::string_view name) {
    std::string out = "[";
    for (char c : name) {
        out += c;
        if (c == ']') {
            out += ']';
        }
    }
    return out + "]";
}

std::string quoteString(std::string_view text) {
    std::string out = "N'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

std::string backupDatabaseStatement(std::string_view database, std::string_view windowsFile) {
    return "BACKUP DATABASE " + quoteName(database) + " TO DISK = " + quoteString(windowsFile);
}

std::string restoreDatabaseStatement(std::string_view database, std::string_view windowsFile) {
    return "RESTORE DATABASE " + quoteName(database) + " FROM DISK = " + quoteString(windowsFile) +
           " WITH REPLACE";
}

ConnectionStringPairs parseConnectionString(std::string_view text) {
    ConnectionStringPairs pairs;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t eq = text.find('=', i);
        std::size_t semi = text.find(';', i);
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            // An entry without "=": skipped.
            if (semi == std::string_view::npos) {
                break;
            }
            i = semi + 1;
            continue;
        }
        std::string key(platform::trim(text.substr(i, eq - i)));
        std::size_t v = eq + 1;
        while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) {
            ++v;
        }
        std::string value;
        if (v < text.size() && text[v] == '{') {
            std::size_t j = v + 1;
            while (j < text.size()) {
                if (text[j] == '}') {
                    if (j + 1 < text.size() && text[j + 1] == '}') {
                        value += '}';
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += text[j++];
            }
            std::size_t next = text.find(';', j);
            i = next == std::string_view::npos ? text.size() : next + 1;
        } else {
            std::size_t end = text.find(';', v);
            value = std::string(
                platform::trim(text.substr(v, end == std::string_view::npos ? text.npos : end - v)));
            i = end == std::string_view::npos ? text.size() : end + 1;
        }
        if (!key.empty()) {
            pairs.emplace_back(std::move(key), std::move(value));
        }
    }
    return pairs;
}

std::optional<std::string> connectionStringValue(const ConnectionStringPairs& pairs, std::string_view key) {
    std::optional<std::string> found;
    for (const auto& [k, v] : pairs) {
        if (equalsNoCase(k, key)) {
            found = v;
        }
    }
    return found;
}

ConnectionStringPairs parseSqlServerConnectionString(std::string_view text) {
    ConnectionStringPairs pairs = parseConnectionString(text);
    const auto driver = connectionStringValue(pairs, "Driver");
    if (!driver || !equalsNoCase(trim(*driver), "SQL Server")) {
        raise(kAdoProviderError, "[Microsoft][ODBC Driver Manager] Data source name not found and no "
                                 "default driver specified");
    }
    return pairs;
}

std::string connectionStringQuote(std::string_view value) {
    bool needs = value.find_first_of(";{}") != std::string_view::npos ||
                 (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!needs) {
        return std::string(value);
    }
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') {
            out += '}';
        }
    }
    return out + "}";
}

} // namespace platform::sql

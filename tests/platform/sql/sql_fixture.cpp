/*
 * Sets up a temporary machine with demo databases and a server on top of them, and gives tests a
 * direct SQLite connection to the same files. A test sends statements through the server and uses
 * `Db` on the path from `databaseFile` to prepare data or check what was stored. `scalar` is cut
 * from the output of `dump`, so both turn values into text in the same way. Failures of `Db` are
 * thrown as `std::runtime_error`, apart from the platform errors that tests expect.
 */
#include "tests/platform/sql/sql_fixture.h"

#include <stdexcept>

#include "platform/sql/demo_databases.h"

namespace sqltest {

// `config_` is read from `machine_`, which works because `machine_` is declared first. The
// databases are created before the server that will open them, and the server's clock stands still
// at `kFixedTime`.
SqlMachine::SqlMachine(std::string_view machineIni) : machine_(machineIni), config_(machine_.config()) {
    platform::sql::createDemoHostDatabases(machine_.dir());
    paths_ = std::make_unique<platform::Paths>(config_, machine_.dir());
    server_ = platform::sql::makeSqlServer(config_, *paths_, [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(kFixedTime));
    });
}

std::filesystem::path SqlMachine::databaseFile(std::string_view name) const {
    return machine_.dir() / "sql" / (std::string(name) + ".sqlite");
}

Db::Db(const std::filesystem::path& file, bool readOnly) {
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        throw std::runtime_error("cannot open " + file.string());
    }
    // Waits up to 30 seconds for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db_, 30000);
}

Db::~Db() {
    sqlite3_close(db_);
}

void Db::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocates the message, so it is copied before being freed and then thrown.
        std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(text + " in " + sql);
    }
}

std::string Db::scalar(const std::string& sql) {
    std::string out = dump(sql);
    // Cuts at the first separator: "12\n" gives "12". With no rows there is no separator and the
    // empty text is returned whole.
    return out.substr(0, out.find_first_of("|\n"));
}

std::string Db::dump(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    }
    std::string out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (i) {
                out += '|';
            }
            // SQLite returns a null pointer for SQL NULL, which must not be appended as a C
            // string.
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            out += t ? t : "<null>";
        }
        out += '\n';
    }
    sqlite3_finalize(stmt);
    return out;
}

} // namespace sqltest

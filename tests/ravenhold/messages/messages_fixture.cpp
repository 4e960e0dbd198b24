/*
 * Builds the SQLite databases that the message tests work on, starts the program with its backup
 * log captured, and reads tables back as plain text. The database builders replace any file left
 * from an earlier call, and each connection closes when its function returns. Log lines reach a
 * test through the fixture's line list, stripped of their time stamp so that expectations need not
 * repeat it. SQL failures become exceptions and so end the test that caused them.
 */
#include "tests/ravenhold/messages/messages_fixture.h"

#include <sqlite3.h>

#include <stdexcept>

#include "ravenhold/log/backup_log.h"
#include "tests/support/temp_machine.h"

namespace messages_test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStamp = "12/3/2008 3:45:07 PM: ";

// Owns one connection and closes it on leaving scope. Copying is disabled because two owners would
// close the same handle twice.
class Db {
public:
    explicit Db(const fs::path& file, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
        if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + file.string());
        }
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    // Runs several statements from one string, which hostDatabase uses to create both tables.
    // SQLite allocates the error text, so it is copied before being freed.
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text + " in " + sql);
        }
    }
    sqlite3* get() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Makes an SQL literal. No value becomes a bare NULL, whereas an empty text becomes ''. Quotes are
// doubled, so O'Brien turns into 'O''Brien'.
std::string literal(const std::optional<std::string>& text) {
    if (!text) {
        return "NULL";
    }
    std::string quoted = "'";
    for (char c : *text) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

} // namespace

MessagesFixture::MessagesFixture(std::string extraIni) : ProgramFixture(std::move(extraIni)) {
    fs::create_directories(onD("Backup"));
}

void MessagesFixture::hostDatabase(const std::vector<SubscriberRow>& subscribers,
                                   const std::vector<StoreRow>& stores) {
    const fs::path folder = temp_.dir() / "sql";
    fs::create_directories(folder);
    // Without this a second call in one test would fail, as the tables would already exist.
    fs::remove(folder / "KovraDB.sqlite");
    Db db(folder / "KovraDB.sqlite");
    db.exec("CREATE TABLE MailboxStore (MailboxStoreObjectID TEXT PRIMARY KEY, DirectoryID TEXT, "
            "MailDatabase TEXT);"
            "CREATE TABLE Subscriber (SubscriberObjectID TEXT, Alias TEXT, AddressID TEXT, SubscriberType "
            "INTEGER,"
            " HomeServer TEXT, MailboxStoreObjectID TEXT);");
    for (const StoreRow& s : stores) {
        db.exec("INSERT INTO MailboxStore VALUES (" + literal(s.objectId) + ", " + literal(s.directoryId) +
                ", " + literal(s.mailDatabase) + ")");
    }
    for (const SubscriberRow& s : subscribers) {
        // A missing type is stored as NULL. No foreign key ties the store column to MailboxStore,
        // so a test may name a store that has no row.
        db.exec("INSERT INTO Subscriber VALUES (" + literal(s.objectId) + ", " + literal(s.alias) + ", " +
                literal(s.address) + ", " + (s.type ? std::to_string(*s.type) : "NULL") + ", 'SRV1', " +
                literal(s.store) + ")");
    }
}

void MessagesFixture::templateDatabase() {
    fs::remove(programFile("EmptyDB.mdb"));
    Db db(programFile("EmptyDB.mdb"));
    db.exec("CREATE TABLE Subscribers (Alias TEXT, OldMailboxDN TEXT, SubscriberObjectID TEXT)");
}

ravenhold::Program& MessagesFixture::startWithLog(bool silent) {
    ravenhold::Program& program = start(silent ? "/Silent" : "");
    program.SilentMode = silent;
    window().txtTargetPath.setText(kTarget);
    ravenhold::BackupLog& log = program.log();
    log.StartLog(log.GenerateNewLogFileName());
    lines.clear();
    // Attached only after StartLog, so the log's opening lines are not collected. A line without
    // the expected stamp is kept whole. The callback holds this fixture's address and must not be
    // called after the fixture is gone.
    log.onLineWritten = [this](const std::string& line) {
        lines.push_back(line.rfind(kStamp, 0) == 0 ? line.substr(std::string(kStamp).size()) : line);
    };
    if (silent) {
        program.eventLogWriter().setApplicationName(ravenhold::kProgramName);
    }
    return program;
}

// Gives one string per row in rowid order, with columns joined by a bar: the values a and NULL
// become "a|NULL". Opening read-only makes a missing database an error instead of creating an
// empty one.
std::vector<std::string> MessagesFixture::rows(const fs::path& database, const std::string& table) {
    Db db(database, SQLITE_OPEN_READONLY);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY rowid";
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const auto* text = sqlite3_column_text(st, c);
            row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        out.push_back(row);
    }
    // The statement must go before the connection, since sqlite3_close refuses to close while one
    // is still open.
    sqlite3_finalize(st);
    return out;
}

} // namespace messages_test

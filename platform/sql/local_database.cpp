#include "platform/sql/local_database.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/sql/tsql.h"

namespace platform::sql {

namespace {

constexpr const char* kCannotFindTable = "'.  Make sure it exists and that its name is spelled correctly.";

[[noreturn]] void raiseCannotFind(const std::string& windowsFile) {
    raise(kAdoProviderError, "Could not find file '" + windowsFile + "'.");
}

std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

class SqliteTable : public LocalTable {
public:
    SqliteTable(sqlite3* db, std::string table, std::string windowsFile)
        : db_(db), table_(std::move(table)), windowsFile_(std::move(windowsFile)) {}
    ~SqliteTable() override {
        sqlite3_finalize(insert_);
        if (db_ != nullptr) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
        }
    }
    SqliteTable(const SqliteTable&) = delete;
    SqliteTable& operator=(const SqliteTable&) = delete;

    void addRow(const std::vector<std::pair<std::string, Value>>& fields) override {
        requireOpen();
        std::string names;
        std::string marks;
        for (const auto& [name, value] : fields) {
            requireColumn(name);
            names += (names.empty() ? "" : ", ") + quoteIdentifier(name);
            marks += marks.empty() ? "?" : ", ?";
        }
        const std::string statement =
            fields.empty()
                ? "INSERT INTO " + quoteIdentifier(table_) + " DEFAULT VALUES"
                : "INSERT INTO " + quoteIdentifier(table_) + " (" + names + ") VALUES (" + marks + ")";
        // Rows of one shape reuse one prepared statement.
        if (insert_ == nullptr || statement != insertText_) {
            sqlite3_finalize(insert_);
            insert_ = nullptr;
            insertText_.clear();
            if (sqlite3_prepare_v2(db_, statement.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
                fail();
            }
            insertText_ = statement;
        }
        sqlite3_stmt* insert = insert_;
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        int index = 1;
        for (const auto& field : fields) {
            const Value& value = field.second;
            if (value.isNull()) {
                sqlite3_bind_null(insert, index);
            } else if (value.isNumber()) {
                const double n = value.number();
                if (value.text().find_first_of(".eE") == std::string::npos) {
                    sqlite3_bind_int64(insert, index, static_cast<sqlite3_int64>(n));
                } else {
                    sqlite3_bind_double(insert, index, n);
                }
            } else {
                const std::string text = value.text();
                sqlite3_bind_text(insert, index, text.data(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT);
            }
            ++index;
        }
        const int rc = sqlite3_step(insert);
        sqlite3_reset(insert);
        if (rc != SQLITE_DONE) {
            fail();
        }
    }

    void close() override {
        requireOpen();
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const std::string text = message();
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
            db_ = nullptr;
            raiseFor(rc, text);
        }
        sqlite3_close(db_);
        db_ = nullptr;
    }

    // Reads the table's columns and starts the transaction of the rows to come.
    void begin() {
        sqlite3_stmt* info = nullptr;
        const std::string statement = "PRAGMA table_info(" + quoteIdentifier(table_) + ")";
        if (sqlite3_prepare_v2(db_, statement.c_str(), -1, &info, nullptr) != SQLITE_OK) {
            const int rc = sqlite3_errcode(db_);
            if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
                raise(kAdoProviderError, "Unrecognized database format '" + windowsFile_ + "'.");
            }
            fail();
        }
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(info)) == SQLITE_ROW) {
            columns_.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
        }
        sqlite3_finalize(info);
        if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
            raise(kAdoProviderError, "Unrecognized database format '" + windowsFile_ + "'.");
        }
        if (rc != SQLITE_DONE) {
            fail();
        }
        if (columns_.empty()) {
            raise(kAdoNoSuchObject,
                  "The Microsoft Jet database engine cannot find the input table or query '" + table_ +
                      kCannotFindTable);
        }
        if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail();
        }
    }

private:
    void requireOpen() const {
        if (db_ == nullptr) {
            raise(kAdoObjectClosed, "Operation is not allowed when the object is closed.");
        }
    }
    void requireColumn(const std::string& name) const {
        for (const std::string& column : columns_) {
            if (sqlite3_stricmp(column.c_str(), name.c_str()) == 0) {
                return;
            }
        }
        raise(kAdoItemNotFound);
    }
    std::string message() const { return sqlite3_errmsg(db_); }
    [[noreturn]] void raiseFor(int rc, const std::string& text) const {
        if ((rc & 0xff) == SQLITE_READONLY || (rc & 0xff) == SQLITE_CANTOPEN) {
            raise(kAdoProviderError, "Operation must use an updateable query.");
        }
        raise(kAdoCommandError, text);
    }
    [[noreturn]] void fail() const { raiseFor(sqlite3_extended_errcode(db_), message()); }

    sqlite3* db_;
    std::string table_;
    std::string windowsFile_;
    std::vector<std::string> columns_;
    sqlite3_stmt* insert_ = nullptr;
    std::string insertText_;
};

class SqliteLocalDatabases : public LocalDatabases {
public:
    explicit SqliteLocalDatabases(const Paths& paths) : paths_(paths) {}

    std::unique_ptr<LocalTable> openTable(std::string_view connectionString,
                                          std::string_view table) override {
        const std::string windowsFile =
            connectionStringValue(parseConnectionString(connectionString), "Data Source").value_or("");
        std::filesystem::path host;
        try {
            host = paths_.toHost(windowsFile);
        } catch (const Error&) {
            raiseCannotFind(windowsFile);
        }
        std::error_code ec;
        // The file itself, never one a link in its place leads to: SQLite would write there.
        if (windowsFile.empty() ||
            !std::filesystem::is_regular_file(std::filesystem::symlink_status(host, ec))) {
            raiseCannotFind(windowsFile);
        }
        // The read-only attribute is the owner-write bit, whoever runs the program.
        const bool readOnly = (std::filesystem::status(host, ec).permissions() &
                               std::filesystem::perms::owner_write) == std::filesystem::perms::none;
        sqlite3* db = nullptr;
        const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW;
        if (sqlite3_open_v2(host.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            raise(kAdoProviderError, "Unrecognized database format '" + windowsFile + "'.");
        }
        sqlite3_busy_timeout(db, 5000);
        auto opened = std::make_unique<SqliteTable>(db, std::string(table), windowsFile);
        opened->begin();
        return opened;
    }

private:
    const Paths& paths_;
};

} // namespace

std::unique_ptr<LocalDatabases> makeLocalDatabases(const Paths& paths) {
    return std::make_unique<SqliteLocalDatabases>(paths);
}

} // namespace platform::sql

// The small local databases: rows added through one open table reach the file together when the
// table is closed, and the files and tables that cannot take them are refused with ADO's errors.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/sql/local_database.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::sql::Value;

// Adds rows through the local database layer and counts them through SQLite directly, so the
// checks do not depend on the code they test. The fixture first creates the file with an empty
// Subscribers table; this connection string names the same file by its Windows path, which the
// layer resolves through paths_. Rows are collected by an open table and become visible on close.
// Refusals arrive as platform::Error, which the tests turn into plain numbers for comparison.
constexpr const char* kConnection =
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Data\\SubscriberInfo.mdb";

// machine_, config_ and paths_ must stay in this order, as each is built from the one before it.
class LocalDatabaseTest : public ::testing::Test {
protected:
    // The folder is made first because SQLite creates a missing file but not a missing directory.
    LocalDatabaseTest() : config_(machine_.config()), paths_(config_, machine_.driveC()) {
        fs::create_directories(file().parent_path());
        sqlite3* db = nullptr;
        sqlite3_open(file().c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE Subscribers (Alias TEXT, OldMailboxDN TEXT, SubscriberObjectID TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        databases_ = platform::sql::makeLocalDatabases(paths_);
    }
    fs::path file() const { return machine_.driveC() / "Data" / "SubscriberInfo.mdb"; }
    // Opens a read-only connection of its own for each count. It therefore sees what has been
    // committed to the file, and it cannot create the file by accident.
    int rows() const {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM Subscribers", -1, &st, nullptr);
        sqlite3_step(st);
        const int n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return n;
    }
    // Gives the number of the error thrown by the body, or 0 when nothing was thrown. Exceptions
    // of other types pass through and fail the test.
    long failure(const std::function<void()>& body) {
        try {
            body();
        } catch (const platform::Error& e) {
            return e.number();
        }
        return 0;
    }

    testing_support::TempMachine machine_;
    platform::MachineConfig config_;
    platform::Paths paths_;
    std::unique_ptr<platform::sql::LocalDatabases> databases_;
};

TEST_F(LocalDatabaseTest, RowsReachTheFileTogetherOnClose) {
    // The table is asked for in lower case though it was created as Subscribers, so names are
    // matched without regard to case.
    auto table = databases_->openTable(kConnection, "subscribers");
    table->addRow(
        {{"Alias", Value(std::string("jsmith"))}, {"OldMailboxDN", Value(std::string("/o=ORG/cn=jsmith"))}});
    // Column names ignore case too, and a row may leave columns out: OldMailboxDN is not given
    // here.
    table->addRow({{"alias", Value(std::string("mjones"))}, {"SubscriberObjectID", Value()}});
    // Two rows are pending at this point, yet the file still shows none.
    EXPECT_EQ(rows(), 0);
    table->close();
    EXPECT_EQ(rows(), 2);
    // An empty row would have nothing to refuse, so the error comes from the table being closed.
    EXPECT_EQ(failure([&] { table->addRow({}); }), platform::sql::kAdoObjectClosed);

    // A table given up without closing writes nothing.
    auto abandoned = databases_->openTable(kConnection, "Subscribers");
    abandoned->addRow({{"Alias", Value(std::string("lost"))}});
    // Destroying the table is not the same as closing it: the pending row is dropped and the count
    // stays at 2.
    abandoned.reset();
    EXPECT_EQ(rows(), 2);
}

TEST_F(LocalDatabaseTest, RefusalsCarryAdosErrors) {
    EXPECT_EQ(failure([&] { databases_->openTable(kConnection, "NoSuchTable"); }),
              platform::sql::kAdoNoSuchObject);
    EXPECT_EQ(failure([&] {
                  // A missing file is an error; it is not created on opening.
                  databases_->openTable("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Data\\missing.mdb",
                                        "Subscribers");
              }),
              platform::sql::kAdoProviderError);
    auto table = databases_->openTable(kConnection, "Subscribers");
    // An unknown column is refused when the row is added, not put off until the close.
    EXPECT_EQ(failure([&] {
                  table->addRow({{"NoSuchColumn", Value(std::string("x"))}});
              }),
              platform::sql::kAdoItemNotFound);
    // Lets go of the open table before the file beneath it is overwritten.
    table.reset();

    // 4096 letters have no SQLite header, so the file exists but cannot be read as a database.
    testing_support::writeHostFile(file(), std::string(4096, 'x'));
    EXPECT_EQ(failure([&] { databases_->openTable(kConnection, "Subscribers"); }),
              platform::sql::kAdoProviderError);
}

TEST_F(LocalDatabaseTest, ReadOnlyFileTakesNoRows) {
    ::chmod(file().c_str(), 0444);
    // Opening, adding and closing run in one body, so the test demands the error without fixing
    // which step raises it.
    const long number = failure([&] {
        auto table = databases_->openTable(kConnection, "Subscribers");
        table->addRow({{"Alias", Value(std::string("jsmith"))}});
        table->close();
    });
    EXPECT_EQ(number, platform::sql::kAdoProviderError);
    // Counting still works on the write-protected file because it is opened read-only.
    EXPECT_EQ(rows(), 0);
}

} // namespace

// The query path over ODBC (unixODBC), exercised with the SQLite ODBC driver standing in for a
// real SQL Server: the configured connection string with the database put in, rows, nulls, errors.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/sql/demo_databases.h"
#include "tests/platform/sql/sql_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::sql;

// The name of an installed SQLite 3 ODBC driver, as the driver manager lists it; empty when none.
std::string sqliteOdbcDriver() {
    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // SQLDrivers needs an environment whose ODBC version has been declared; without this call the
    // driver manager answers with a sequence error and the list would look empty.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    std::string found;
    SQLCHAR name[256], attributes[1024];
    SQLSMALLINT nameLength = 0, attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    // The first call starts the list and the later ones continue it. The loop ends on any result
    // that is not a success, so the end of the list and an error both leave `found` as it is.
    while (SQL_SUCCEEDED(SQLDrivers(env, direction, name, sizeof name, &nameLength, attributes,
                                    sizeof attributes, &attributesLength))) {
        direction = SQL_FETCH_NEXT;
        std::string n(reinterpret_cast<char*>(name));
        // The match is on a part of the name and is case-sensitive. There is no early exit, so
        // when several installed drivers match, the last one listed is returned.
        if (n.find("SQLite3") != std::string::npos) {
            found = n;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

// Builds a machine whose SQL Server goes through the installed driver to demo database files in
// `dir_`. The members are destroyed in reverse order: the server goes first, then the paths and
// configuration it was made from, and the folder with the files after them.
class SqlOdbc : public ::testing::Test {
protected:
    void SetUp() override {
        driver_ = sqliteOdbcDriver();
        // The skip returns from SetUp and gtest then leaves out the test body, so no test here
        // meets the null `server_`.
        if (driver_.empty()) {
            GTEST_SKIP() << "no SQLite 3 ODBC driver installed";
        }
        // The driver takes a file; it is named as the programs' connection string names the database.
        createDemoHostDatabasesIn(dir_.path() / "data");
        // Case matters in file names on Linux. The connection string asks for `KovraDb`, which
        // turns `data/%DATABASE%.sqlite` into `data/KovraDb.sqlite`, while the demo file is
        // created as `KovraDB.sqlite`.
        fs::rename(dir_.path() / "data" / "KovraDB.sqlite", dir_.path() / "data" / "KovraDb.sqlite");
        // The driver name goes in braces, the ODBC form for a value that may hold spaces or
        // punctuation. `%DATABASE%` stays in the text here and is replaced when a connection is
        // opened.
        std::string ini = "[sql]\nodbc = Driver={" + driver_ +
                          "};Database=" + (dir_.path() / "data").string() +
                          "/%DATABASE%.sqlite;Timeout=15000\n";
        machine_ = std::make_unique<testing_support::TempMachine>(ini);
        config_ = machine_->config();
        paths_ = std::make_unique<platform::Paths>(config_, machine_->dir());
        server_ = makeSqlServer(config_, *paths_, [] { return std::chrono::system_clock::now(); });
    }

    std::string driver_;
    testing_support::TempDir dir_;
    // Held by pointer because its ini text needs the driver name, which is not known until SetUp
    // has run.
    std::unique_ptr<testing_support::TempMachine> machine_;
    platform::MachineConfig config_;
    std::unique_ptr<platform::Paths> paths_;
    std::unique_ptr<SqlServer> server_;
};

TEST_F(SqlOdbc, SystemStatementsOverTheDriver) {
    auto connection = server_->openConnection(sqltest::kSystemConnectionString);
    auto rows = connection->execute(
        "Select Alias, SubscriberObjectID, AddressID, SubscriberType, HomeServer from Subscriber");
    int count = 0, nulls = 0;
    std::string first;
    // `count` serves as the row index inside the loop and as the total after it, so `count == 0`
    // picks out the first row.
    for (; !rows->eof(); rows->moveNext(), ++count) {
        if (count == 0) {
            // The column is selected as `Alias` and asked for as `alias`: lookup by name ignores
            // case over this path too.
            first = rows->field("alias").text() + " " + rows->field("AddressID").text();
        }
        // The bool adds 0 or 1, so this counts the subscribers without an address.
        nulls += rows->field("AddressID").isNull();
        // The column's type has to survive the driver: a number delivered as text would fail here
        // even if its digits were right.
        EXPECT_TRUE(rows->field("SubscriberType").isNumber());
    }
    EXPECT_EQ(count, kDemoSubscriberCount);
    EXPECT_EQ(nulls, 2);
    EXPECT_EQ(first, "jsmith cn=jsmith,cn=Recipients,ou=SITE,o=ORG");

    // The join gives one row per subscriber and the GROUP BY folds these into one per store, so
    // the count below is of stores. The columns are qualified because both tables have a
    // `MailboxStoreObjectID`.
    auto stores = connection->execute(
        "SELECT MailboxStore.MailboxStoreObjectID, MailboxStore.DirectoryID, MailboxStore.MailDatabase FROM "
        "MailboxStore "
        "INNER JOIN Subscriber ON Subscriber.MailboxStoreObjectID=MailboxStore.MailboxStoreObjectID GROUP BY "
        "MailboxStore.mailboxstoreobjectid, MailboxStore.MailDatabase, MailboxStore.DirectoryID");
    int storeCount = 0;
    for (; !stores->eof(); stores->moveNext(), ++storeCount) {
        // `rfind` with position 0 can match at the start and nowhere else, so this is a prefix
        // test.
        EXPECT_EQ(stores->field("MailDatabase").text().rfind("CN=Mailbox Store (SRV", 0), 0u);
    }
    EXPECT_EQ(storeCount, kDemoMailStoreCount);

    // An empty result is not an error: the statement succeeds and the row set is at its end at
    // once.
    EXPECT_TRUE(
        connection->execute("SELECT Alias, MailstoreType FROM vw_MailboxStore WHERE MailstoreType=2")->eof());
}

TEST_F(SqlOdbc, StatementErrorsCarryTheDriverText) {
    auto connection = server_->openConnection(sqltest::kSystemConnectionString);
    try {
        connection->execute("SELECT Alias FROM vw_NoSuchView");
        // FAIL records the failure and returns from the test; it does not throw, so the catch
        // below cannot swallow it.
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        // The exact number is left open. Failure codes of the HRESULT kind are negative as signed
        // 32-bit values, and that is what is checked.
        EXPECT_LT(e.number(), 0);
        // The wording belongs to the installed driver, so the test asks just for the name of the
        // missing view.
        EXPECT_NE(e.description().find("vw_NoSuchView"), std::string::npos) << e.description();
    }
    // Still usable.
    EXPECT_FALSE(connection->execute("SELECT Alias FROM Subscriber")->eof());
}

} // namespace

namespace {

TEST_F(SqlOdbc, BackupStatementErrorsComeBackAsManagementErrors) {
    // The SQLite driver cannot run T-SQL's BACKUP: the server's refusal must come back as an error
    // with the driver's text, never as a backup that seemed to succeed.
    auto session = server_->connect(LoginOptions{});
    try {
        session->backupDatabase("KovraDb", "C:\\Backup\\KovraDBBackUp.sql");
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_LT(e.number(), 0);
        EXPECT_FALSE(e.description().empty());
    }
}

// A plain TEST without the fixture, so it also runs where no SQLite driver is installed. The
// driver manager itself refuses the unknown name, which is why its own `[unixODBC]` tag must show
// up in the description.
TEST(SqlOdbcServer, UnknownDriverFailsTheConnections) {
    testing_support::TempMachine machine("[sql]\nodbc = Driver={No Such ODBC Driver};Server=db1\n");
    platform::MachineConfig config = machine.config();
    platform::Paths paths(config, machine.dir());
    auto server = makeSqlServer(config, paths, [] { return std::chrono::system_clock::now(); });
    try {
        server->openConnection(sqltest::kSystemConnectionString);
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        // Opening a query connection must give exactly the ADO provider error, as programs may
        // compare that number; the management connection below is held to a negative number.
        EXPECT_EQ(e.number(), kAdoProviderError);
        EXPECT_NE(e.description().find("[unixODBC]"), std::string::npos) << e.description();
    }
    try {
        server->connect(LoginOptions{});
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_LT(e.number(), 0);
        EXPECT_NE(e.description().find("[unixODBC]"), std::string::npos) << e.description();
    }
}

} // namespace

// Queries of the host database as the programs make them: the system's own connection string and
// statements, rows read once, columns by name.

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/sql/demo_databases.h"
#include "tests/platform/sql/sql_fixture.h"

namespace {

using platform::Error;
using namespace platform::sql;
using sqltest::Db;
using sqltest::errorOf;
using sqltest::kSystemConnectionString;
using sqltest::SqlMachine;

// The tests below compare column order and case with this text, so a change here changes what they
// expect.
const char* const kSubscriberQuery =
    "Select Alias, SubscriberObjectID, AddressID, SubscriberType, HomeServer from Subscriber";
const char* const kExchange2007Query =
    "SELECT Alias, MailstoreType FROM vw_MailboxStore WHERE MailstoreType=2";
// GROUP BY names the same three columns as the select list, one of them in another case, so the
// statement also relies on column names being matched without regard to case.
const char* const kMailStoreQuery =
    "SELECT MailboxStore.MailboxStoreObjectID, MailboxStore.DirectoryID, MailboxStore.MailDatabase FROM "
    "MailboxStore "
    "INNER JOIN Subscriber ON Subscriber.MailboxStoreObjectID=MailboxStore.MailboxStoreObjectID GROUP BY "
    "MailboxStore.mailboxstoreobjectid, MailboxStore.MailDatabase, MailboxStore.DirectoryID";

TEST(SqlQuery, SubscriberQueryReadsEveryRowWithColumnsByName) {
    SqlMachine m;
    auto connection = m.server().openConnection(kSystemConnectionString);
    auto rows = connection->execute(kSubscriberQuery);
    // Names come back in the order and case of the select list, whatever case the later lookups
    // use.
    EXPECT_EQ(rows->columns(), (std::vector<std::string>{"Alias", "SubscriberObjectID", "AddressID",
                                                         "SubscriberType", "HomeServer"}));

    int count = 0, exported = 0, nullAddresses = 0;
    std::string first;
    for (; !rows->eof(); rows->moveNext(), ++count) {
        // The first row is taken as a sample of every column type read as text. `alias` and
        // `SUBSCRIBERTYPE` are spelled unlike the statement on purpose of lookup: case must not
        // matter, and the numeric type 1 must read as "1" with no decimals.
        if (count == 0) {
            first = rows->field("AddressID").text() + " " + rows->field("alias").text() + " " +
                    rows->field("SUBSCRIBERTYPE").text() + " " + rows->field("HomeServer").text();
        }
        // Type 1 is counted apart from the total: 9 of the demo subscribers have it, so the other
        // rows must come through with their own values.
        if (rows->field("SubscriberType").number() == 1) {
            ++exported;
        }
        if (rows->field("AddressID").isNull()) {
            ++nullAddresses;
        }
    }
    EXPECT_EQ(count, kDemoSubscriberCount);
    EXPECT_EQ(first, "cn=jsmith,cn=Recipients,ou=SITE,o=ORG jsmith 1 SRV1");
    EXPECT_EQ(exported, 9);
    EXPECT_EQ(nullAddresses, 2);
}

TEST(SqlQuery, NullFieldIsNullAndRaisesInvalidUseOfNullAsText) {
    SqlMachine m;
    // The connection is a temporary that ends with this statement, while `rows` is read
    // afterwards. A row set must therefore stay usable when the caller no longer holds its
    // connection.
    auto rows = m.server()
                    .openConnection(kSystemConnectionString)
                    ->execute(kSubscriberQuery + std::string(" WHERE Alias='lchen'"));
    ASSERT_FALSE(rows->eof());
    // Fetching a null field raises nothing; the error comes when the value is turned into text.
    // `textOr` is the way to read a column that may be null, here giving "-".
    Value address = rows->field("AddressID");
    EXPECT_TRUE(address.isNull());
    EXPECT_EQ(address.textOr("-"), "-");
    Error e = errorOf([&] { (void)address.text(); });
    // 94 is Visual Basic's run-time error number for this message, so a program's error handler
    // sees the number it would test for.
    EXPECT_EQ(e.number(), 94);
    EXPECT_EQ(e.description(), "Invalid use of Null");
}

TEST(SqlQuery, MailStoreQueryGivesOneRowPerStoreHoldingSubscribers) {
    SqlMachine m;
    auto rows = m.server().openConnection(kSystemConnectionString)->execute(kMailStoreQuery);
    std::vector<std::string> stores;
    for (; !rows->eof(); rows->moveNext()) {
        // 24 characters reach just past the server name: `CN=Mailbox Store (SRV1),` is exactly
        // that long. The rest of the directory path is left out of the comparison.
        stores.push_back(rows->field("DirectoryID").text() + " " +
                         rows->field("MailDatabase").text().substr(0, 24));
    }
    // Comparing the whole list checks the number of rows as well: a store repeated for each of its
    // subscribers would make it longer.
    EXPECT_EQ(stores,
              (std::vector<std::string>{"8F2C6D14-3A5B-4E7C-9D21-6B0F1E2A3C45 CN=Mailbox Store (SRV1),",
                                        "D31B7A09-6C4E-4F25-A8B7-0E9D2C4F6A13 CN=Mailbox Store (SRV2),"}));
}

TEST(SqlQuery, Exchange2007ProbeSeesRowsOnlyWhenSuchAStoreExists) {
    SqlMachine m;
    // The demo data holds no store of type 2, so this run shows that the rows found later come
    // from the insert.
    EXPECT_TRUE(m.server().openConnection(kSystemConnectionString)->execute(kExchange2007Query)->eof());

    // Written straight to the database file, since connections from the server refuse to change
    // data. The temporary `Db` closes at the end of the statement, before the next query opens the
    // file. The fourth value comes back as `Alias` and the last as `MailstoreType`; no subscriber
    // refers to this store, so the view must list stores without any.
    Db(m.databaseFile("KovraDB"))
        .exec("INSERT INTO MailboxStore VALUES ('{X}', 'G', 'CN=Mailbox Database,CN=SRV3', 'Mailbox "
              "Database', 'SRV3', 2)");
    auto rows = m.server().openConnection(kSystemConnectionString)->execute(kExchange2007Query);
    ASSERT_FALSE(rows->eof());
    EXPECT_EQ(rows->field("Alias").text(), "Mailbox Database");
    EXPECT_EQ(rows->field("MailstoreType").number(), 2);
    // One step past the single row must reach the end, so the insert shows up once.
    rows->moveNext();
    EXPECT_TRUE(rows->eof());
}

TEST(SqlQuery, ConnectionStringVariantsReachTheLocalServer) {
    // The machine gets a known name so that `server=kovra01` below can be recognised as this
    // machine, again without regard to case.
    SqlMachine m("[system]\ncomputer_name = KOVRA01\n");
    // An empty server, `(local)`, `.`, `localhost` and the computer's own name must all mean the
    // local server. The strings also vary the case of keys and values, the spaces around them, and
    // the braces around the driver name.
    for (const char* cs : {"Driver={SQL Server};server=;database=KovraDb",
                           "DRIVER={sql server};SERVER=(local);DATABASE=KOVRADB",
                           "driver={SQL Server}; server = . ; database = kovradb",
                           "Driver={SQL Server};server=kovra01;database=KovraDB",
                           "Driver=SQL Server;Server=localhost;Database=ReportDB"}) {
        SCOPED_TRACE(cs);
        EXPECT_NO_THROW(m.server().openConnection(cs));
    }
}

TEST(SqlQuery, ConnectionFailuresGiveTheDriverErrors) {
    // Each row pairs a machine setup with a connection string. A database name that looks like a
    // path is refused as an unknown database and quoted back unchanged. With `state = stopped` the
    // server is reported as absent even when an `odbc` setting is present, so the state is
    // decisive over that setting. An unknown driver gives the driver manager's message, whose
    // prefix differs from the server's.
    struct Case {
        const char* machineIni;
        const char* connectionString;
        long number;
        const char* description;
    } cases[] = {
        {"", "Driver={SQL Server};server=;database=NoSuchDb", kAdoProviderError,
         "[Microsoft][ODBC SQL Server Driver][SQL Server]Cannot open database requested in login 'NoSuchDb'. "
         "Login fails."},
        {"", "Driver={SQL Server};server=;database=..\\sql\\KovraDB", kAdoProviderError,
         "[Microsoft][ODBC SQL Server Driver][SQL Server]Cannot open database requested in login "
         "'..\\sql\\KovraDB'. Login fails."},
        {"[sql]\nstate = stopped\n", kSystemConnectionString, kAdoProviderError,
         "[Microsoft][ODBC SQL Server Driver][DBNETLIB]SQL Server does not exist or access denied."},
        {"[sql]\nstate = stopped\nodbc = Driver={Some Driver};Server=db1\n", kSystemConnectionString,
         kAdoProviderError,
         "[Microsoft][ODBC SQL Server Driver][DBNETLIB]SQL Server does not exist or access denied."},
        {"", "Driver={SQL Server};server=OTHERHOST;database=KovraDb", kAdoProviderError,
         "[Microsoft][ODBC SQL Server Driver][DBNETLIB]SQL Server does not exist or access denied."},
        {"", "Driver={Oracle};server=;database=KovraDb", kAdoProviderError,
         "[Microsoft][ODBC Driver Manager] Data source name not found and no default driver specified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connectionString);
        // A new machine per case, because the ini text is read when the machine is built.
        SqlMachine m(c.machineIni);
        // When nothing is raised, `errorOf` records a failure and returns number 0 with an empty
        // description, so the comparisons below fail as well instead of reading an old error.
        Error e = errorOf([&] { m.server().openConnection(c.connectionString); });
        EXPECT_EQ(e.number(), c.number);
        EXPECT_EQ(e.description(), c.description);
        // The connection string (which may hold a password) is never named.
        EXPECT_EQ(e.context(), "connection to the host database");
    }
}

TEST(SqlQuery, StatementFailuresAndCursorMisuse) {
    SqlMachine m;
    auto connection = m.server().openConnection(kSystemConnectionString);
    // Three kinds of refusal: a missing table or view has a number of its own, while a missing
    // column and an attempt to write share the general command error and differ in the text.
    struct Case {
        const char* statement;
        long number;
        const char* description;
    } cases[] = {
        {"SELECT Alias FROM vw_NoSuchView", kAdoNoSuchObject,
         "[Microsoft][ODBC SQL Server Driver][SQL Server]Invalid object name 'vw_NoSuchView'."},
        {"SELECT NoSuchColumn FROM Subscriber", kAdoCommandError,
         "[Microsoft][ODBC SQL Server Driver][SQL Server]Invalid column name 'NoSuchColumn'."},
        {"DELETE FROM Subscriber", kAdoCommandError,
         "[Microsoft][ODBC SQL Server Driver][SQL Server]The connection is read-only; the statement was not "
         "run."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        // The statements run one after another on the same connection, so a failure must not spoil
        // it for the next.
        Error e = errorOf([&] { connection->execute(c.statement); });
        EXPECT_EQ(e.number(), c.number);
        EXPECT_EQ(e.description(), c.description);
        // The statement is named beside the description, never in it.
        EXPECT_EQ(e.context(), std::string("query: ") + c.statement);
    }
    // Nothing was written, and the connection is still usable.
    EXPECT_EQ(Db(m.databaseFile("KovraDB")).scalar("SELECT count(*) FROM Subscriber"), "12");
    auto rows = connection->execute("SELECT Alias FROM Subscriber WHERE Alias='jsmith'");
    // This must come before `moveNext`: on a current row an unknown name is "item not found", but
    // past the end even a valid name gives "no current record", as the last check shows.
    EXPECT_EQ(errorOf([&] { (void)rows->field("NoSuchField"); }).number(), kAdoItemNotFound);
    rows->moveNext();
    ASSERT_TRUE(rows->eof());
    // Arriving at the end is allowed once; moving again from there is an error, so a loop has to
    // test `eof()` before each step.
    EXPECT_EQ(errorOf([&] { rows->moveNext(); }).number(), kAdoNoCurrentRecord);
    EXPECT_EQ(errorOf([&] { (void)rows->field("Alias"); }).number(), kAdoNoCurrentRecord);
}

TEST(SqlValue, ConversionsAsVisualBasicMakesThem) {
    EXPECT_EQ(Value(std::int64_t{42}).text(), "42");
    EXPECT_EQ(Value(2.5).text(), "2.5");
    // Spaces around a number are ignored when text is converted.
    EXPECT_EQ(Value(std::string(" 7 ")).number(), 7);
    // Text that is no number raises 13, Visual Basic's type mismatch; an empty `Value` is null and
    // raises 94 instead, so the two causes can be told apart.
    EXPECT_EQ(errorOf([] { (void)Value(std::string("seven")).number(); }).number(), 13);
    EXPECT_EQ(errorOf([] { (void)Value().number(); }).number(), 94);
}

} // namespace

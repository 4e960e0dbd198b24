#include "platform/sql/demo_databases.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/core/machine_config.h"
#include "platform/sql/sql_settings.h"

namespace platform::sql {

namespace fs = std::filesystem;

namespace {

const char* const kKovraSchema = R"sql(
CREATE TABLE MailboxStore (
    MailboxStoreObjectID TEXT PRIMARY KEY,
    DirectoryID          TEXT NOT NULL,
    MailDatabase         TEXT NOT NULL,
    DisplayName          TEXT NOT NULL,
    ServerName           TEXT NOT NULL,
    MailstoreType        INTEGER NOT NULL
);
CREATE TABLE Location (
    LocationObjectID TEXT PRIMARY KEY,
    DisplayName      TEXT NOT NULL,
    DtmfAccessID     TEXT,
    DialPlanID       INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE Subscriber (
    SubscriberObjectID   TEXT PRIMARY KEY,
    Alias                TEXT NOT NULL,
    FirstName            TEXT,
    LastName             TEXT,
    DisplayName          TEXT,
    DtmfAccessID         TEXT,
    AddressID            TEXT,
    SubscriberType       INTEGER NOT NULL,
    HomeServer           TEXT,
    MailboxStoreObjectID TEXT REFERENCES MailboxStore(MailboxStoreObjectID),
    LocationObjectID     TEXT REFERENCES Location(LocationObjectID),
    LanguageID           INTEGER NOT NULL DEFAULT 1033,
    TimeZoneID           INTEGER NOT NULL DEFAULT 35,
    CreationTime         TEXT NOT NULL,
    LastModifiedTime     TEXT NOT NULL
);
CREATE TABLE DistributionList (
    DistributionListObjectID TEXT PRIMARY KEY,
    Alias                    TEXT NOT NULL,
    DisplayName              TEXT NOT NULL,
    AddressID                TEXT
);
CREATE TABLE MessageLog (
    MessageLogID       INTEGER PRIMARY KEY,
    SubscriberObjectID TEXT NOT NULL,
    ReceivedTime       TEXT NOT NULL,
    CallerID           TEXT,
    DurationSeconds    INTEGER NOT NULL,
    Urgent             INTEGER NOT NULL DEFAULT 0,
    Body               BLOB
);
CREATE VIEW vw_MailboxStore AS
    SELECT MailboxStore.DisplayName AS Alias, MailboxStore.MailstoreType AS MailstoreType,
           MailboxStore.MailboxStoreObjectID AS MailboxStoreObjectID, MailboxStore.ServerName AS ServerName
    FROM MailboxStore;
)sql";

const char* const kKovraRows = R"sql(
INSERT INTO MailboxStore VALUES
 ('{6C1E3A52-0B7D-4F38-9E1A-2D5C8B7F4A01}', '8F2C6D14-3A5B-4E7C-9D21-6B0F1E2A3C45',
  'CN=Mailbox Store (SRV1),CN=First Storage Group,CN=InformationStore,CN=SRV1,CN=Servers,CN=First Administrative Group,CN=Administrative Groups,CN=ORG,CN=Microsoft Exchange,CN=Services,CN=Configuration,DC=corp,DC=example,DC=com',
  'Mailbox Store (SRV1)', 'SRV1', 1),
 ('{A4D97B20-5E61-4C0F-8B3A-7E92C1D05F12}', 'D31B7A09-6C4E-4F25-A8B7-0E9D2C4F6A13',
  'CN=Mailbox Store (SRV2),CN=First Storage Group,CN=InformationStore,CN=SRV2,CN=Servers,CN=First Administrative Group,CN=Administrative Groups,CN=ORG,CN=Microsoft Exchange,CN=Services,CN=Configuration,DC=corp,DC=example,DC=com',
  'Mailbox Store (SRV2)', 'SRV2', 1);
INSERT INTO Location VALUES
 ('{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 'Headquarters', '100', 0);
INSERT INTO Subscriber VALUES
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E01}', 'jsmith', 'John', 'Smith', 'John Smith', '2101',
  'cn=jsmith,cn=Recipients,ou=SITE,o=ORG', 1, 'SRV1', '{6C1E3A52-0B7D-4F38-9E1A-2D5C8B7F4A01}', '{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 1033, 35, '2007-03-12 09:14:00', '2008-01-22 16:40:12'),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E02}', 'mjones', 'Mary', 'Jones', 'Mary Jones', '2102',
  'cn=mjones,cn=Recipients,ou=SITE,o=ORG', 1, 'SRV1', '{6C1E3A52-0B7D-4F38-9E1A-2D5C8B7F4A01}', '{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 1033, 35, '2007-03-12 09:15:31', '2007-11-02 08:03:55'),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E03}', 'pwilliams', 'Peter', 'Williams', 'Peter Williams', '2103',
  'cn=pwilliams,cn=Recipients,ou=SITE,o=ORG', 1, 'SRV1', '{6C1E3A52-0B7D-4F38-9E1A-2D5C8B7F4A01}', '{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 1033, 35, '2007-03-12 09:17:02', '2007-03-12 09:17:02'),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E04}', 'abrown', 'Anna', 'Brown', 'Anna Brown', '2104',
  'cn=abrown,cn=Sales,cn=Recipients,ou=SITE,o=ORG', 1, 'SRV2', '{A4D97B20-5E61-4C0F-8B3A-7E92C1D05F12}', '{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 1033, 35, '2007-04-02 11:00:47', '2008-02-14 10:21:09'),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E05}', 'tgarcia', 'Teresa', 'Garcia', 'Teresa Garcia', '2105',
  'cn=tgarcia,cn=Recipients,ou=SITE,o=ORG', 1, 'SRV2', '{A4D97B20-5E61-4C0F-8B3A-7E92C1D05F12}', '{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 3082, 35, '2007-04-02 11:02:13', '2007-04-02 11:02:13'),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E06}', 'kmueller', 'Klaus', 'Müller', 'Klaus Müller', '2106',
  'cn=kmueller,cn=Recipients,ou=SITE,o=ORG', 1, 'SRV2', '{A4D97B20-5E61-4C0F-8B3A-7E92C1D05F12}', '{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 1031, 4, '2007-05-21 14:30:00', '2007-12-19 17:45:33'),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E07}', 'obrien', 'Sean', 'O''Brien', 'Sean O''Brien', '2107',
  'cn=obrien,cn="Field, Staff",cn=Recipients,ou=SITE,o=ORG', 1, 'SRV1', '{6C1E3A52-0B7D-4F38-9E1A-2D5C8B7F4A01}', '{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 1033, 35, '2007-06-04 08:12:40', '2007-06-04 08:12:40'),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E08}', 'lchen', 'Li', 'Chen', 'Li Chen', '2108',
  NULL, 1, 'SRV1', NULL, '{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 1033, 35, '2007-07-15 10:05:18', '2007-07-15 10:05:18'),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E09}', 'rtanaka', 'Ryo', 'Tanaka', 'Ryo Tanaka', '2109',
  'cn=r', 1, 'SRV2', '{A4D97B20-5E61-4C0F-8B3A-7E92C1D05F12}', '{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 1041, 20, '2007-08-01 09:00:00', '2007-08-01 09:00:00'),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E0A}', 'operator', 'Operator', NULL, 'Operator', '0',
  'cn=operator,cn=Recipients,ou=SITE,o=ORG', 0, 'SRV1', '{6C1E3A52-0B7D-4F38-9E1A-2D5C8B7F4A01}', '{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 1033, 35, '2007-03-12 09:00:00', '2007-03-12 09:00:00'),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E0B}', 'eadmin', 'Example', 'Administrator', 'Example Administrator', '9999',
  'cn=eadmin,cn=Recipients,ou=SITE,o=ORG', 0, 'SRV1', '{6C1E3A52-0B7D-4F38-9E1A-2D5C8B7F4A01}', '{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 1033, 35, '2007-03-12 09:00:01', '2007-09-30 13:13:13'),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E0C}', 'Undeliverable', 'Undeliverable', 'Messages', 'Undeliverable Messages', NULL,
  NULL, 0, 'SRV1', NULL, '{0E7F3C21-9A44-4B6D-8C15-3F2A1B0D9E77}', 1033, 35, '2007-03-12 09:00:02', '2007-03-12 09:00:02');
INSERT INTO DistributionList VALUES
 ('{5B2E8D71-4C0A-49F3-B6E2-1A7D3C9F0E11}', 'allsubscribers', 'All Subscribers', 'cn=allsubscribers,cn=Recipients,ou=SITE,o=ORG'),
 ('{5B2E8D71-4C0A-49F3-B6E2-1A7D3C9F0E12}', 'sales', 'Sales', 'cn=sales,cn=Recipients,ou=SITE,o=ORG');
INSERT INTO MessageLog (SubscriberObjectID, ReceivedTime, CallerID, DurationSeconds, Urgent) VALUES
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E01}', '2008-03-14 08:02:11', '5551234', 34, 0),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E02}', '2008-03-14 09:47:50', '5559876', 12, 1),
 ('{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E04}', '2008-03-14 13:20:05', NULL, 58, 0);
)sql";

const char* const kReportSchemaAndRows = R"sql(
CREATE TABLE CallHistory (
    CallID          INTEGER PRIMARY KEY,
    StartTime       TEXT NOT NULL,
    Port            INTEGER NOT NULL,
    CallingNumber   TEXT,
    DialedNumber    TEXT,
    DurationSeconds INTEGER NOT NULL,
    Disposition     TEXT NOT NULL
);
CREATE TABLE PortUsage (
    Port        INTEGER NOT NULL,
    HourStart   TEXT NOT NULL,
    Calls       INTEGER NOT NULL,
    BusySeconds INTEGER NOT NULL,
    PRIMARY KEY (Port, HourStart)
);
CREATE TABLE SubscriberActivity (
    Alias            TEXT NOT NULL,
    Day              TEXT NOT NULL,
    MessagesReceived INTEGER NOT NULL,
    MessagesHeard    INTEGER NOT NULL,
    Logons           INTEGER NOT NULL,
    PRIMARY KEY (Alias, Day)
);
INSERT INTO CallHistory (StartTime, Port, CallingNumber, DialedNumber, DurationSeconds, Disposition) VALUES
 ('2008-03-14 08:01:40', 1, '5551234', '2101', 45, 'Message left'),
 ('2008-03-14 09:47:20', 2, '5559876', '2102', 30, 'Message left'),
 ('2008-03-14 10:10:02', 1, '2104', '100', 95, 'Subscriber logon'),
 ('2008-03-14 13:19:31', 3, NULL, '2104', 70, 'Message left'),
 ('2008-03-14 15:00:00', 4, '5550000', '0', 8, 'Transferred to operator');
INSERT INTO PortUsage VALUES
 (1, '2008-03-14 08:00', 3, 140), (1, '2008-03-14 10:00', 1, 95), (2, '2008-03-14 09:00', 2, 61),
 (3, '2008-03-14 13:00', 1, 70), (4, '2008-03-14 15:00', 1, 8);
INSERT INTO SubscriberActivity VALUES
 ('jsmith', '2008-03-14', 1, 1, 2), ('mjones', '2008-03-14', 1, 0, 0), ('abrown', '2008-03-14', 1, 1, 1);
)sql";

void exec(sqlite3* db, const fs::path& file, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error(file.string() + ": " + text);
    }
}

void createDatabase(const fs::path& file, const std::string& sql, const DemoDatabaseOptions* pad) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(file.string() + suffix, ec);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        throw std::runtime_error(file.string() + ": " + text);
    }
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};
    exec(db, file, "PRAGMA journal_mode=WAL;");
    exec(db, file, "BEGIN;" + sql + "COMMIT;");
    if (pad && pad->padToMegabytes > 0) {
        // Rows take about 1.37 KB each in the file (a 1000-byte blob, the other columns, the index).
        std::uint64_t rows = pad->padToMegabytes * 1024 * 1024 / 1370;
        exec(db, file, "PRAGMA synchronous=OFF;");
        exec(db, file,
             "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(rows) +
                 ") INSERT INTO MessageLog (SubscriberObjectID, ReceivedTime, CallerID, DurationSeconds, "
                 "Urgent, Body) "
                 "SELECT '{11A0C9E2-7B3D-4E51-9F08-2C6A4D1B3E0' || ((i + " +
                 std::to_string(pad->seed) +
                 ") % 9 + 1) || '}', datetime('2008-01-01', '+' || (i * 37 % 31536000) || ' seconds'), "
                 "'555' || (1000 + i % 9000), i % 300, i % 17 = 0, randomblob(1000) FROM n; COMMIT;");
        exec(db, file, "PRAGMA wal_checkpoint(TRUNCATE);");
    }
}

} // namespace

void createDemoHostDatabasesIn(const fs::path& databaseFolder, const DemoDatabaseOptions& options) {
    std::error_code ec;
    fs::create_directories(databaseFolder, ec);
    if (ec) {
        throw std::runtime_error(databaseFolder.string() + ": " + ec.message());
    }
    createDatabase(databaseFolder / "KovraDB.sqlite", std::string(kKovraSchema) + kKovraRows, &options);
    createDatabase(databaseFolder / "ReportDB.sqlite", kReportSchemaAndRows, nullptr);
}

void createDemoHostDatabases(const fs::path& machineDir, const DemoDatabaseOptions& options) {
    createDemoHostDatabasesIn(readSqlSettings(MachineConfig::load(machineDir)).dataFolder, options);
}

} // namespace platform::sql

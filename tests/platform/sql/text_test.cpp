// Pure texts: T-SQL quoting, connection strings, the backup set header.

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/sql/backup_format.h"
#include "platform/sql/odbc_server.h"
#include "platform/sql/sql_server.h"
#include "platform/sql/tsql.h"

namespace {

using namespace platform::sql;

// The name goes in brackets, where `]` is doubled, and the path in `N'...'`, where `'` is doubled.
// So `Kovra]DB` becomes `[Kovra]]DB]`, and a leading `]]` becomes four brackets, which keeps the
// DROP text inside the name. Backslashes in paths are left alone; they are doubled here just for
// C++.
TEST(SqlText, BackupStatementQuotesNameAndPath) {
    struct Case {
        const char* database;
        const char* file;
        const char* statement;
    } cases[] = {
        {"KovraDB", "D:\\KovraBackup\\KovraDBBackUp.sql",
         "BACKUP DATABASE [KovraDB] TO DISK = N'D:\\KovraBackup\\KovraDBBackUp.sql'"},
        {"Kovra]DB", "C:\\x.sql", "BACKUP DATABASE [Kovra]]DB] TO DISK = N'C:\\x.sql'"},
        {"]];DROP DATABASE x--", "C:\\x.sql",
         "BACKUP DATABASE []]]];DROP DATABASE x--] TO DISK = N'C:\\x.sql'"},
        {"ReportDB", "\\\\nas\\O'Brien's\\ReportDBBackUp.sql",
         "BACKUP DATABASE [ReportDB] TO DISK = N'\\\\nas\\O''Brien''s\\ReportDBBackUp.sql'"},
        {"KovraDB", "C:\\x'; DROP DATABASE KovraDB; --",
         "BACKUP DATABASE [KovraDB] TO DISK = N'C:\\x''; DROP DATABASE KovraDB; --'"},
        {"", "", "BACKUP DATABASE [] TO DISK = N''"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backupDatabaseStatement(c.database, c.file), c.statement);
    }
}

TEST(SqlText, ConnectionStringPairs) {
    struct Case {
        const char* text;
        const char* key;
        // `nullopt` means the key is absent, which differs from a key that is present with an
        // empty value, such as `server=`.
        std::optional<std::string> value;
    } cases[] = {
        {"Driver={SQL Server};server=;database=KovraDb", "driver", "SQL Server"},
        {"Driver={SQL Server};server=;database=KovraDb", "SERVER", ""},
        {"Driver={SQL Server};server=;database=KovraDb", "Database", "KovraDb"},
        {"Driver={SQL Server};server=;database=KovraDb", "uid", std::nullopt},
        {" Server = (local) ; junk ; Database = a ; database=b", "database", "b"},
        {"Pwd={a;b}}c};Database=x", "pwd", "a;b}c"},
        {"Pwd={a;b}}c};Database=x", "database", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.key);
        // Keys match in any case, spaces around keys and values are dropped, and a part without
        // `=` is passed over. When a key is repeated the last one counts, so `Database = a ;
        // database=b` gives "b". Inside braces a semicolon does not end the value and `}}` stands
        // for one `}`: `{a;b}}c}` reads as `a;b}c`.
        EXPECT_EQ(connectionStringValue(parseConnectionString(c.text), c.key), c.value);
    }
}

TEST(SqlText, OdbcConnectionStringPutsTheDatabaseInSafely) {
    EXPECT_EQ(odbcConnectionString("Driver={ODBC Driver 18 for SQL Server};Server=db1", "KovraDb", false),
              "Driver={ODBC Driver 18 for SQL Server};Server=db1;DATABASE=KovraDb");
    // The trailing semicolon is not doubled. The last argument asks for a trusted connection,
    // which is added when the string names no user.
    EXPECT_EQ(odbcConnectionString("Driver=X;Server=db1;", "master", true),
              "Driver=X;Server=db1;DATABASE=master;Trusted_Connection=yes");
    // The string has a `UID`, so `Trusted_Connection` is left out although it was asked for.
    EXPECT_EQ(odbcConnectionString("Driver=X;UID=sa", "master", true), "Driver=X;UID=sa;DATABASE=master");
    // A name holding a semicolon is put in braces; bare, its `UID=sa` would be read as a further
    // setting.
    EXPECT_EQ(odbcConnectionString("Driver=X", "a;UID=sa", false), "Driver=X;DATABASE={a;UID=sa}");
    // With the placeholder present the name is put in its place and no `DATABASE` pair is
    // appended.
    EXPECT_EQ(odbcConnectionString("Driver=SQLite3;Database=/d/%DATABASE%.sqlite", "KovraDb", false),
              "Driver=SQLite3;Database=/d/KovraDb.sqlite");
    // In the middle of a file path the name cannot be wrapped in braces, so one that would need
    // them is refused.
    EXPECT_THROW(odbcConnectionString("Driver=SQLite3;Database=/d/%DATABASE%.sqlite", "a;UID=sa", false),
                 platform::Error);
}

TEST(SqlText, BackupSetHeaderRoundTripAndRejects) {
    BackupSetHeader h;
    h.complete = true;
    // Larger than 32 bits can hold (4294967295), so a size cut short on the way would show.
    h.imageSize = 123456789012ull;
    h.time = 1205486400;
    h.checksum = sha256("x");
    h.database = "KovraDB";
    std::string bytes = encodeBackupSetHeader(h);
    EXPECT_EQ(bytes.size(), 512u);
    BackupSetHeader back;
    ASSERT_TRUE(parseBackupSetHeader(bytes, back));
    EXPECT_EQ(back.imageSize, h.imageSize);
    EXPECT_EQ(back.time, h.time);
    EXPECT_EQ(back.checksum, h.checksum);
    EXPECT_EQ(back.database, "KovraDB");
    EXPECT_TRUE(back.complete);

    // 600 characters alone exceed the 512 bytes of the usual header.
    h.database = std::string(600, 'n'); // a long name makes a longer header
    std::string longer = encodeBackupSetHeader(h);
    EXPECT_EQ(longer.size(), 1024u);
    std::size_t needed = 0;
    // Given just the first 512 bytes, parsing fails but reports in `needed` how long the header
    // is, so a reader can fetch that much and try again.
    EXPECT_FALSE(parseBackupSetHeader(std::string_view(longer).substr(0, 512), back, &needed));
    EXPECT_EQ(needed, 1024u);

    std::string bad = bytes;
    // The first byte belongs to the part that identifies the format, so changing it must make the
    // whole header unacceptable.
    bad[0] = 'X';
    EXPECT_FALSE(parseBackupSetHeader(bad, back));
    bad = bytes;
    bad[8] = 2; // another format version
    EXPECT_FALSE(parseBackupSetHeader(bad, back));
}

TEST(SqlText, ChecksumDoesNotDependOnHowTheBytesArrive) {
    // Three full pieces and a short one of 777 bytes, so both the switch to a new piece and the
    // unfinished last piece are covered.
    std::string image(3 * kChecksumPieceSize + 777, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 131 % 251);
    }
    ImageChecksum whole;
    whole.update(image);
    ImageChecksum pieces;
    // The same bytes in chunks of 4093; `substr` shortens the last one. `update` has to carry a
    // partly filled piece from call to call.
    for (std::size_t at = 0; at < image.size(); at += 4093) {
        pieces.update(std::string_view(image).substr(at, 4093));
    }
    // The checksum is a digest of the digests of the pieces, not of the image itself. The pieces
    // are counted from the start of the image, so chunk sizes must not influence where they are
    // cut.
    Digest expected = sha256OfDigests({sha256(image.substr(0, kChecksumPieceSize)),
                                       sha256(image.substr(kChecksumPieceSize, kChecksumPieceSize)),
                                       sha256(image.substr(2 * kChecksumPieceSize, kChecksumPieceSize)),
                                       sha256(image.substr(3 * kChecksumPieceSize))});
    EXPECT_EQ(whole.finish(), expected);
    EXPECT_EQ(pieces.finish(), expected);
    // An empty image has no pieces at all, so the result is the digest of an empty list, not of a
    // list with one empty piece.
    EXPECT_EQ(hexDigest(ImageChecksum().finish()), hexDigest(sha256OfDigests({})));
}

} // namespace

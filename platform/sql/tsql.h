#pragma once
// Texts sent to a real SQL Server and the parsing of ADO/ODBC connection strings. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::sql {

// A T-SQL identifier in square brackets, every "]" doubled: "Kovra]DB" -> "[Kovra]]DB]".
std::string quoteName(std::string_view name);
// A T-SQL Unicode string literal, every "'" doubled: "D:\O'Brien\" -> "N'D:\O''Brien\'".
std::string quoteString(std::string_view text);
// "BACKUP DATABASE [name] TO DISK = N'path'": a full backup appended to the file (no INIT), as the
// management library makes it by default. Neither argument can change what the statement does.
std::string backupDatabaseStatement(std::string_view database, std::string_view windowsFile);
// RESTORE DATABASE [name] FROM DISK = N'file' WITH REPLACE (the file's one set: runs delete the old
// backup file before they write a new one).
std::string restoreDatabaseStatement(std::string_view database, std::string_view windowsFile);

// The pairs of a connection string: "key=value" separated by ";", blanks around keys and values
// dropped, a value in braces taken literally up to the closing brace ("}}" stands for "}"). Keys
// keep their spelling; look them up with connectionStringValue (without regard to case, last one
// wins). An entry without "=" is ignored.
using ConnectionStringPairs = std::vector<std::pair<std::string, std::string>>;
ConnectionStringPairs parseConnectionString(std::string_view text);
std::optional<std::string> connectionStringValue(const ConnectionStringPairs& pairs, std::string_view key);

// The pairs of a connection string that names the "SQL Server" driver. One that names another
// driver or none raises the ADO provider error (kAdoProviderError) with the driver manager's text,
// "[Microsoft][ODBC Driver Manager] Data source name not found and no default driver specified".
ConnectionStringPairs parseSqlServerConnectionString(std::string_view text);

// A value as it may be written back into a connection string: in braces when it holds ";", "{",
// "}" or leading/trailing blanks ("}" then doubled), otherwise as it is.
std::string connectionStringQuote(std::string_view value);

} // namespace platform::sql

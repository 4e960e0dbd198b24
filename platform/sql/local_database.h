#pragma once
// The programs' small local databases: the files that the Windows programs kept as Access (Jet)
// databases ("EmptyDB.mdb", "SubscriberInfo.mdb") are SQLite files here, under the same names. The
// programs only add rows to a table of such a file; the rows added through one open table go into
// the file in one transaction, written when the table is closed, so that a failure part-way leaves
// the file as it was before and a long list is written in one go.
//
// Failures raise platform::Error with the numbers and texts of ADO over the Jet provider:
//   kAdoProviderError (-2147467259): "Could not find file 'PATH'." (missing file or folder),
//       "Unrecognized database format 'PATH'." (a file that is not a database), or
//       "Operation must use an updateable query." (a read-only file, on close or earlier);
//   kAdoNoSuchObject (-2147217865): "The Microsoft Jet database engine cannot find the input table
//       or query 'T'.  Make sure it exists and that its name is spelled correctly.";
//   kAdoItemNotFound (3265): a column the table does not have;
//   kAdoCommandError (-2147217900): any other failure of the engine, with its own text.
//
// Threads: one thread at a time per object. The Paths given to makeLocalDatabases must outlive it.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sql/sql_server.h"

namespace platform {
class Paths;
} // namespace platform

namespace platform::sql {

// One table of a local database, open for adding rows.
class LocalTable {
public:
    virtual ~LocalTable() = default;
    // AddNew, set the fields, Update: one new row; columns not named keep their defaults. A row
    // that cannot be stored raises and is not added; the rows added before it stay.
    virtual void addRow(const std::vector<std::pair<std::string, Value>>& fields) = 0;
    // Writes the rows added into the file and closes it; further calls raise 3704 "Operation is not
    // allowed when the object is closed.". A table destroyed without close writes nothing.
    virtual void close() = 0;
};

class LocalDatabases {
public:
    virtual ~LocalDatabases() = default;
    // Opens `table` of the database named by the connection string's "Data Source" (a Windows path;
    // "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\x\SubscriberInfo.mdb").
    virtual std::unique_ptr<LocalTable> openTable(std::string_view connectionString,
                                                  std::string_view table) = 0;
};

std::unique_ptr<LocalDatabases> makeLocalDatabases(const Paths& paths);

// Forwarding wrapper: tests derive from it to inject faults in one call.
class LocalDatabasesWrapper : public LocalDatabases {
public:
    explicit LocalDatabasesWrapper(LocalDatabases& target) : target_(target) {}
    std::unique_ptr<LocalTable> openTable(std::string_view c, std::string_view t) override {
        return target_.openTable(c, t);
    }

protected:
    LocalDatabases& target_;
};

inline constexpr long kAdoObjectClosed = 3704;

} // namespace platform::sql

#pragma once
// The local databases under the fault plan.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/error.h"
#include "platform/sql/local_database.h"
#include "platform/sql/tsql.h"
#include "tests/support/fault_plan.h"

namespace testing_support {

// The local databases: "openTable", and on an open table "addRow" and "closeTable" (path: the
// database file that the connection string's "Data Source" names, second: the table). A refused call
// raises all the same; a skipped row or close is not passed on and reports success.
class FaultyLocalDatabases : public platform::sql::LocalDatabasesWrapper {
public:
    FaultyLocalDatabases(platform::sql::LocalDatabases& target, FaultPlan& plan)
        : LocalDatabasesWrapper(target), plan_(plan) {}
    std::unique_ptr<platform::sql::LocalTable> openTable(std::string_view connectionString,
                                                         std::string_view table) override {
        const std::string file = platform::sql::connectionStringValue(
                                     platform::sql::parseConnectionString(connectionString), "Data Source")
                                     .value_or("");
        if (!passOn(plan_.enter("openTable", file, table))) {
            platform::raise(platform::kDeviceIOError);
        }
        return std::make_unique<Table>(target_.openTable(connectionString, table), plan_, file,
                                       std::string(table));
    }

private:
    class Table : public platform::sql::LocalTable {
    public:
        Table(std::unique_ptr<platform::sql::LocalTable> target, FaultPlan& plan, std::string file,
              std::string table)
            : target_(std::move(target)), plan_(plan), file_(std::move(file)), table_(std::move(table)) {}
        void addRow(const std::vector<std::pair<std::string, platform::sql::Value>>& fields) override {
            if (decide("addRow")) {
                target_->addRow(fields);
            }
        }
        void close() override {
            if (decide("closeTable")) {
                target_->close();
            }
        }

    private:
        bool decide(std::string_view operation) {
            return passOnOrRaise(plan_.enter(operation, file_, table_));
        }
        std::unique_ptr<platform::sql::LocalTable> target_;
        FaultPlan& plan_;
        std::string file_;
        std::string table_;
    };
    FaultPlan& plan_;
};

} // namespace testing_support

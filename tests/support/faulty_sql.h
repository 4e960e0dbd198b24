#pragma once
// The SQL server under the fault plan.

#include <memory>
#include <string_view>
#include <utility>

#include "platform/core/error.h"
#include "platform/sql/sql_server.h"
#include "tests/support/fault_plan.h"

namespace testing_support {

// The SQL server: "openConnection", "connect", "execute" (path: the statement) and
// "backupDatabase" (path: the database, second: the backup file). A refused or skipped connection
// or login raises all the same: those calls have no negative answer.
class FaultySqlServer : public platform::sql::SqlServerWrapper {
public:
    FaultySqlServer(platform::sql::SqlServer& target, FaultPlan& plan)
        : SqlServerWrapper(target), plan_(plan) {}
    std::unique_ptr<platform::sql::Connection> openConnection(std::string_view s) override {
        decide("openConnection", "");
        return std::make_unique<Connection>(target_.openConnection(s), plan_);
    }
    std::unique_ptr<platform::sql::ServerSession> connect(const platform::sql::LoginOptions& login) override {
        decide("connect", "");
        return std::make_unique<Session>(target_.connect(login), plan_);
    }

private:
    void decide(std::string_view operation, std::string_view path) {
        if (!passOn(plan_.enter(operation, path))) {
            platform::raise(platform::kDeviceIOError);
        }
    }
    class Connection : public platform::sql::ConnectionWrapper {
    public:
        Connection(std::unique_ptr<platform::sql::Connection> target, FaultPlan& plan)
            : ConnectionWrapper(std::move(target)), plan_(plan) {}
        std::unique_ptr<platform::sql::Rows> execute(std::string_view statement) override {
            if (!passOn(plan_.enter("execute", statement))) {
                platform::raise(platform::kDeviceIOError);
            }
            return target_->execute(statement);
        }

    private:
        FaultPlan& plan_;
    };
    class Session : public platform::sql::ServerSessionWrapper {
    public:
        Session(std::unique_ptr<platform::sql::ServerSession> target, FaultPlan& plan)
            : ServerSessionWrapper(std::move(target)), plan_(plan) {}
        void backupDatabase(std::string_view database, std::string_view file) override {
            if (passOn(plan_.enter("backupDatabase", database, file))) {
                target_->backupDatabase(database, file);
            }
        }

    private:
        FaultPlan& plan_;
    };
    FaultPlan& plan_;
};

} // namespace testing_support

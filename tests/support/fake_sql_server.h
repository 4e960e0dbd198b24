#pragma once
// A host database server for tests of the program's queries: every statement answers the same
// number of rows (each field holding one text), the server can be unreachable or fail while the
// rows are read, and it notes each connection string and statement it is handed. Its management
// login always fails as for a server that is not there. Header-only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/sql/sql_server.h"

namespace testing_support {

class FakeSqlServer : public platform::sql::SqlServer {
public:
    int rows = 0;                     // rows of every statement's answer
    std::string field;                // the text of every field
    std::vector<std::string> columns; // the answer's column names
    bool unreachable = false;         // opening a connection fails as for a missing server
    bool readFails = false;           // reading the answer fails
    std::vector<std::string> seen;    // connection strings and statements, in order

    std::unique_ptr<platform::sql::Connection> openConnection(std::string_view connectionString) override {
        seen.emplace_back(connectionString);
        if (unreachable) {
            throw platform::Error(
                platform::sql::kAdoProviderError,
                "[Microsoft][ODBC SQL Server Driver][DBNETLIB]SQL Server does not exist or access "
                "denied.");
        }
        return std::make_unique<Connection>(*this);
    }
    std::unique_ptr<platform::sql::ServerSession> connect(const platform::sql::LoginOptions&) override {
        throw platform::Error(platform::sql::kDmoServerNotFound);
    }

private:
    class Rows : public platform::sql::Rows {
    public:
        explicit Rows(const FakeSqlServer& server) : server_(server), left_(server.rows) {}
        bool eof() const override {
            if (server_.readFails) {
                throw platform::Error(platform::sql::kAdoCommandError, "count failed");
            }
            return left_ <= 0;
        }
        void moveNext() override {
            if (left_ <= 0) {
                platform::raise(platform::sql::kAdoNoCurrentRecord);
            }
            --left_;
        }
        platform::sql::Value field(std::string_view) const override {
            return platform::sql::Value(server_.field);
        }
        std::vector<std::string> columns() const override { return server_.columns; }

    private:
        const FakeSqlServer& server_;
        int left_;
    };
    class Connection : public platform::sql::Connection {
    public:
        explicit Connection(FakeSqlServer& server) : server_(server) {}
        std::unique_ptr<platform::sql::Rows> execute(std::string_view statement) override {
            server_.seen.emplace_back(statement);
            return std::make_unique<Rows>(server_);
        }

    private:
        FakeSqlServer& server_;
    };
};

} // namespace testing_support

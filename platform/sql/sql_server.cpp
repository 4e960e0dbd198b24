#include "platform/sql/sql_server.h"

#include "platform/core/error.h"
#include "platform/sql/embedded_server.h"
#include "platform/sql/odbc_server.h"
#include "platform/sql/sql_settings.h"

namespace platform::sql {

namespace {

// The server's failures name what failed: the statement, the backup, the login. Connection strings
// are left out (an ODBC one may hold a password).
class NamingRows final : public RowsWrapper {
public:
    NamingRows(std::unique_ptr<Rows> target, std::string statement)
        : RowsWrapper(std::move(target)), statement_(std::move(statement)) {}
    bool eof() const override {
        return namingFailures([&] { return reading(); }, [&] { return target_->eof(); });
    }
    void moveNext() override {
        namingFailures([&] { return reading(); }, [&] { target_->moveNext(); });
    }
    Value field(std::string_view c) const override {
        return namingFailures([&] { return reading() + ", column " + std::string(c); },
                              [&] { return target_->field(c); });
    }

private:
    std::string reading() const { return "reading the answer to: " + statement_; }
    std::string statement_;
};

class NamingConnection final : public ConnectionWrapper {
public:
    using ConnectionWrapper::ConnectionWrapper;
    std::unique_ptr<Rows> execute(std::string_view s) override {
        auto rows =
            namingFailures([&] { return "query: " + std::string(s); }, [&] { return target_->execute(s); });
        return std::make_unique<NamingRows>(std::move(rows), std::string(s));
    }
};

class NamingSession final : public ServerSessionWrapper {
public:
    using ServerSessionWrapper::ServerSessionWrapper;
    void backupDatabase(std::string_view d, std::string_view f) override {
        namingFailures([&] { return "backup of " + std::string(d) + " to " + std::string(f); },
                       [&] { target_->backupDatabase(d, f); });
    }
};

class NamingSqlServer final : public SqlServerWrapper {
public:
    explicit NamingSqlServer(std::unique_ptr<SqlServer> target)
        : SqlServerWrapper(*target), owned_(std::move(target)) {}
    std::unique_ptr<Connection> openConnection(std::string_view s) override {
        auto connection = namingFailures([] { return std::string("connection to the host database"); },
                                         [&] { return target_.openConnection(s); });
        return std::make_unique<NamingConnection>(std::move(connection));
    }
    std::unique_ptr<ServerSession> connect(const LoginOptions& l) override {
        auto session = namingFailures([] { return std::string("login to the SQL Server"); },
                                      [&] { return target_.connect(l); });
        return std::make_unique<NamingSession>(std::move(session));
    }

private:
    std::unique_ptr<SqlServer> owned_;
};

std::unique_ptr<SqlServer> makeServer(SqlSettings settings, const Paths& paths,
                                      std::function<std::chrono::system_clock::time_point()> now) {
    if (!settings.odbc.empty() && settings.running) { // a stopped service refuses all alike
        return makeOdbcSqlServer(std::move(settings));
    }
    return makeEmbeddedSqlServer(std::move(settings), paths, std::move(now));
}

} // namespace

std::unique_ptr<SqlServer> makeSqlServer(const MachineConfig& config, const Paths& paths,
                                         std::function<std::chrono::system_clock::time_point()> now) {
    return std::make_unique<NamingSqlServer>(makeServer(readSqlSettings(config), paths, std::move(now)));
}

} // namespace platform::sql

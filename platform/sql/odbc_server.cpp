#include "platform/sql/odbc_server.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/sql/forward_rows.h"
#include "platform/sql/tsql.h"

namespace platform::sql {

namespace {

struct Diagnostic {
    std::string text;
    std::string state;
    long native = 0;
};

Diagnostic diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    Diagnostic d;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[8] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
        if (!SQL_SUCCEEDED(rc)) {
            break;
        }
        if (i == 1) {
            d.state = reinterpret_cast<char*>(state);
            d.native = native;
        }
        if (!d.text.empty()) {
            d.text += ' ';
        }
        d.text += reinterpret_cast<char*>(message);
    }
    if (d.text.empty()) {
        d.text = "[unixODBC]The driver gave no diagnostic.";
    }
    return d;
}

// An environment and a connection handle, freed together.
class OdbcLink {
public:
    OdbcLink() {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    }
    ~OdbcLink() {
        if (connected_) {
            SQLDisconnect(dbc_);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    OdbcLink(const OdbcLink&) = delete;
    OdbcLink& operator=(const OdbcLink&) = delete;

    // False with the diagnostic on failure.
    bool connect(const std::string& connectionString, long loginTimeoutSeconds, Diagnostic& failure) {
        SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(loginTimeoutSeconds), 0);
        std::string cs = connectionString;
        SQLRETURN rc =
            SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                             static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            failure = diagnostics(SQL_HANDLE_DBC, dbc_);
            return false;
        }
        connected_ = true;
        return true;
    }
    SQLHDBC dbc() const { return dbc_; }

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

[[noreturn]] void raiseStatement(const Diagnostic& d) {
    raise(d.state == "42S02" ? kAdoNoSuchObject : kAdoCommandError, d.text);
}

class OdbcRows : public ForwardRows {
public:
    explicit OdbcRows(SQLHSTMT stmt) : stmt_(stmt) {
        SQLSMALLINT count = 0;
        SQLNumResultCols(stmt_, &count);
        for (SQLSMALLINT i = 1; i <= count; ++i) {
            SQLCHAR name[256] = {};
            SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeCol(stmt_, i, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
            names_.emplace_back(reinterpret_cast<char*>(name));
            types_.push_back(type);
        }
        advance();
    }
    ~OdbcRows() override { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }

private:
    Value valueOf(SQLUSMALLINT column) {
        std::string text;
        char buffer[4096];
        for (;;) {
            SQLLEN indicator = 0;
            SQLRETURN rc = SQLGetData(stmt_, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            if (rc == SQL_NO_DATA) {
                break;
            }
            if (!SQL_SUCCEEDED(rc)) {
                raiseStatement(diagnostics(SQL_HANDLE_STMT, stmt_));
            }
            if (indicator == SQL_NULL_DATA) {
                return Value();
            }
            if (rc == SQL_SUCCESS_WITH_INFO &&
                (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))) {
                text.append(buffer, sizeof buffer - 1); // more follows
                continue;
            }
            text.append(buffer, static_cast<std::size_t>(indicator));
            break;
        }
        switch (types_[column - 1]) {
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIGINT:
        case SQL_BIT:
            return Value(static_cast<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10)));
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            return Value(std::strtod(text.c_str(), nullptr));
        default:
            return Value(std::move(text));
        }
    }

    void advance() override {
        current_.clear();
        SQLRETURN rc = SQLFetch(stmt_);
        if (rc == SQL_NO_DATA) {
            eof_ = true;
            return;
        }
        if (!SQL_SUCCEEDED(rc)) {
            eof_ = true;
            raiseStatement(diagnostics(SQL_HANDLE_STMT, stmt_));
        }
        eof_ = false;
        try {
            for (SQLUSMALLINT i = 1; i <= names_.size(); ++i) {
                current_.push_back(valueOf(i));
            }
        } catch (...) {
            eof_ = true;
            throw;
        }
    }

    SQLHSTMT stmt_;
    std::vector<SQLSMALLINT> types_;
};

class OdbcConnection : public Connection {
public:
    explicit OdbcConnection(std::unique_ptr<OdbcLink> link) : link_(std::move(link)) {}

    std::unique_ptr<Rows> execute(std::string_view statement) override {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, link_->dbc(), &stmt))) {
            raiseStatement(diagnostics(SQL_HANDLE_DBC, link_->dbc()));
        }
        std::string text(statement);
        SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()),
                                     static_cast<SQLINTEGER>(text.size()));
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            Diagnostic d = diagnostics(SQL_HANDLE_STMT, stmt);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            raiseStatement(d);
        }
        return std::make_unique<OdbcRows>(stmt);
    }

private:
    std::unique_ptr<OdbcLink> link_;
};

class OdbcSession : public ServerSession {
public:
    explicit OdbcSession(std::unique_ptr<OdbcLink> link) : link_(std::move(link)) {}

    void backupDatabase(std::string_view database, std::string_view windowsFile) override {
        run(backupDatabaseStatement(database, windowsFile));
    }

    void restoreDatabase(std::string_view database, std::string_view windowsFile) override {
        run(restoreDatabaseStatement(database, windowsFile));
    }

    // Runs a BACKUP or RESTORE statement to its end.
    void run(std::string text) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, link_->dbc(), &stmt))) {
            fail(diagnostics(SQL_HANDLE_DBC, link_->dbc()));
        }
        SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()),
                                     static_cast<SQLINTEGER>(text.size()));
        // BACKUP and RESTORE report progress as informational messages; an error may come with any of them.
        while (rc != SQL_NO_DATA) {
            if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) {
                Diagnostic d = diagnostics(SQL_HANDLE_STMT, stmt);
                SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                fail(d);
            }
            rc = SQLMoreResults(stmt);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }

    [[noreturn]] static void fail(const Diagnostic& d) {
        raise(d.native > 0 ? kVbObjectError + d.native : kDmoServerNotFound, d.text);
    }

private:
    std::unique_ptr<OdbcLink> link_;
};

class OdbcServer : public SqlServer {
public:
    explicit OdbcServer(SqlSettings settings) : settings_(std::move(settings)) {}

    std::unique_ptr<Connection> openConnection(std::string_view connectionString) override {
        const ConnectionStringPairs pairs = parseSqlServerConnectionString(connectionString);
        if (!isLocalServerName(connectionStringValue(pairs, "Server").value_or(""), settings_.computerName)) {
            raise(kAdoProviderError,
                  "[Microsoft][ODBC SQL Server Driver][DBNETLIB]SQL Server does not exist or access denied.");
        }
        std::string database = connectionStringValue(pairs, "Database").value_or("master");
        auto link = std::make_unique<OdbcLink>();
        Diagnostic failure;
        if (!link->connect(odbcConnectionString(settings_.odbc, database, false), 15, failure)) {
            raise(kAdoProviderError, failure.text);
        }
        SQLSetConnectAttr(link->dbc(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY),
                          0);
        return std::make_unique<OdbcConnection>(std::move(link));
    }

    std::unique_ptr<ServerSession> connect(const LoginOptions& login) override {
        if (!isLocalServerName(login.server, settings_.computerName)) {
            raise(kDmoServerNotFound,
                  "[DBNETLIB][ConnectionOpen (Connect()).]SQL Server does not exist or access denied.");
        }
        auto link = std::make_unique<OdbcLink>();
        Diagnostic failure;
        if (!link->connect(odbcConnectionString(settings_.odbc, "master", login.integratedSecurity),
                           static_cast<long>(login.loginTimeout.count()), failure)) {
            OdbcSession::fail(failure);
        }
        return std::make_unique<OdbcSession>(std::move(link));
    }

private:
    SqlSettings settings_;
};

} // namespace

std::string odbcConnectionString(std::string_view configured, std::string_view database,
                                 bool integratedSecurity) {
    std::string out(configured);
    const std::string placeholder = "%DATABASE%";
    if (findNoCase(out, placeholder) != std::string::npos) {
        // Put in as it stands, so a name must not be able to add keys of its own.
        if (database.find_first_of(";{}=") != std::string_view::npos) {
            raise(kAdoProviderError,
                  "[Microsoft][ODBC SQL Server Driver][SQL Server]Cannot open database requested in login '" +
                      std::string(database) + "'. Login fails.");
        }
        for (std::size_t at; (at = findNoCase(out, placeholder)) != std::string::npos;) {
            out.replace(at, placeholder.size(), database);
        }
    } else {
        if (!out.empty() && out.back() != ';') {
            out += ';';
        }
        out += "DATABASE=" + connectionStringQuote(database);
    }
    if (integratedSecurity) {
        ConnectionStringPairs pairs = parseConnectionString(out);
        if (!connectionStringValue(pairs, "UID") && !connectionStringValue(pairs, "Trusted_Connection") &&
            !connectionStringValue(pairs, "Authentication")) {
            if (!out.empty() && out.back() != ';') {
                out += ';';
            }
            out += "Trusted_Connection=yes";
        }
    }
    return out;
}

std::unique_ptr<SqlServer> makeOdbcSqlServer(SqlSettings settings) {
    return std::make_unique<OdbcServer>(std::move(settings));
}

} // namespace platform::sql

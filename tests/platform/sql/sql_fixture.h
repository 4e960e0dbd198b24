#pragma once
// A temporary machine with the demo host databases and its SQL Server.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/sql/sql_server.h"
#include "tests/support/temp_machine.h"

namespace sqltest {

// The error that `f` raises (a test failure when it raises none).
template <class F> platform::Error errorOf(F&& f) {
    try {
        f();
    } catch (const platform::Error& e) {
        return e;
    }
    ADD_FAILURE() << "no error raised";
    return platform::Error(0, "");
}

inline constexpr const char* kSystemConnectionString = "Driver={SQL Server};server=;database=KovraDb";

class SqlMachine {
public:
    explicit SqlMachine(std::string_view machineIni = "");
    platform::sql::SqlServer& server() { return *server_; }
    const testing_support::TempMachine& machine() const { return machine_; }
    std::filesystem::path databaseFile(std::string_view name) const; // <machine>/sql/<name>.sqlite
    // A host path on drive C (the Windows name is "C:\" + relative with backslashes).
    std::filesystem::path onDriveC(std::string_view relative) const { return machine_.driveC() / relative; }
    static constexpr std::int64_t kFixedTime = 1205486400; // 2008-03-14 09:20:00 UTC

private:
    testing_support::TempMachine machine_;
    platform::MachineConfig config_;
    std::unique_ptr<platform::Paths> paths_;
    std::unique_ptr<platform::sql::SqlServer> server_;
};

// A plain SQLite connection for writing fixtures and reading results; closed on destruction.
class Db {
public:
    explicit Db(const std::filesystem::path& file, bool readOnly = false);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    void exec(const std::string& sql);
    // The first column of the first row as text ("" for none or null).
    std::string scalar(const std::string& sql);
    // All rows, columns separated by "|", rows by "\n" (NULL as "<null>").
    std::string dump(const std::string& sql);
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

} // namespace sqltest

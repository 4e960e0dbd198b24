// The sqlbackup tool: listing the sets of a backup file and restoring one.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "platform/sql/backup_format.h"
#include "tests/platform/sql/sql_fixture.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exitCode;
    std::string output;
};

// Arguments are paths of the test's own temporary folder (no blanks or quotes in them).
ToolRun runTool(const std::string& arguments) {
    std::string command = std::string(SQLBACKUP_TOOL) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ToolRun run{-1, ""};
    if (!pipe) {
        return run;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        run.output += buffer;
    }
    int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(SqlBackupTool, ListsAndRestoresSetsAndRefusesDamagedOnes) {
    sqltest::SqlMachine m;
    fs::create_directories(m.onDriveC("Backup"));
    auto session = m.server().connect(platform::sql::LoginOptions{});
    session->backupDatabase("KovraDB", "C:\\Backup\\b.sql");
    session->backupDatabase("ReportDB", "C:\\Backup\\b.sql");
    std::string file = m.onDriveC("Backup/b.sql").string();
    std::string out = (m.machine().dir() / "out.sqlite").string();

    ToolRun list = runTool("list " + file);
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find("\n1    KovraDB "), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("\n2    ReportDB "), std::string::npos) << list.output;
    EXPECT_EQ(list.output.find("BAD"), std::string::npos);

    ToolRun restore = runTool("restore " + file + " 2 " + out);
    EXPECT_EQ(restore.exitCode, 0) << restore.output;
    EXPECT_EQ(sqltest::Db(out).scalar("SELECT count(*) FROM PortUsage"), "5");

    auto sets = platform::sql::listBackupSets(file, false);
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(sets[1].offset + sets[1].header.headerLength + 100));
        f.put('\x01');
    }
    list = runTool("list " + file);
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_NE(list.output.find("BAD"), std::string::npos) << list.output;
    restore = runTool("restore " + file + " 2 " + out);
    EXPECT_EQ(restore.exitCode, 1);
    EXPECT_NE(restore.output.find("checksum"), std::string::npos) << restore.output;
    EXPECT_FALSE(fs::exists(out));

    EXPECT_EQ(runTool("restore " + file + " x " + out).exitCode, 2);
    EXPECT_EQ(runTool("list " + file + "-missing").exitCode, 2);
}

} // namespace

// Builds the mailbox list and the subscriber database for 100 000 subscribers of the host database
// on a temporary machine and prints the time taken (the goal is under one second). Window events
// and message boxes are no-ops here.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_common/figure.h"
#include "platform/machine.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/messages/subscriber_table.h"
#include "ravenhold/program.h"
#include "ravenhold/ui/scripted_ui.h"
#include "tests/support/temp_machine.h"

namespace {

void exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

void database(const std::filesystem::path& file, const std::string& schema, int subscribers) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    exec(db, schema);
    if (subscribers > 0) {
        exec(db, "BEGIN");
        exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(subscribers) +
                     ") INSERT INTO Subscriber SELECT printf('{%08d}', i), printf('user%d', i), "
                     "printf('cn=user%d,cn=Recipients,ou=SITE,o=ORG', i), 1, 'SRV1' FROM n");
        exec(db, "COMMIT");
    }
    sqlite3_close(db);
}

} // namespace

int main() {
    constexpr int kSubscribers = 100000;
    testing_support::TempMachine dir;
    const std::filesystem::path programHost = dir.driveC() / "Program Files" / "Ravenhold";
    std::filesystem::create_directories(programHost);
    std::filesystem::create_directories(dir.driveD() / "Backup");
    std::filesystem::create_directories(dir.dir() / "sql");
    database(dir.dir() / "sql" / "KovraDB.sqlite",
             "CREATE TABLE Subscriber (SubscriberObjectID TEXT, Alias TEXT, AddressID TEXT, SubscriberType "
             "INTEGER, HomeServer TEXT)",
             kSubscribers);
    database(programHost / "EmptyDB.mdb",
             "CREATE TABLE Subscribers (Alias TEXT, OldMailboxDN TEXT, SubscriberObjectID TEXT)", 0);

    auto machine = platform::Machine::open(dir.dir(), programHost);
    ravenhold::ui::ScriptedUi ui; // nobody answers: every box takes its default
    ravenhold::Program program(*machine, ui, "", [](int) { std::exit(1); });
    ravenhold::BackupLog& log = program.log();
    log.StartLog(log.GenerateNewLogFileName());

    const auto start = std::chrono::steady_clock::now();
    const bool built = ravenhold::BuildSubscriberTable(program, "D:\\Backup\\");
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    log.CloseLog();

    std::printf("%d subscribers listed in %.3f s (%s, %d error lines; goal: under 1 s)\n", kSubscribers,
                elapsed.count(), built ? "built" : "NOT built", log.LogErrorCount());
    bench::printFigure("100,000-subscriber mailbox list", elapsed.count(), "s", "< 1", elapsed.count() < 1.0);
    return built && log.LogErrorCount() == 0 ? 0 : 1;
}

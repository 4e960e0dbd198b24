#pragma once
// A program over a temporary machine for the message backup's preparation: the host database
// KovraDB with the subscribers and mail stores a test lays into it, the template database beside
// the program, the backup log started in D:\Backup\ and its stamped lines collected.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/ravenhold/program_fixture.h"

namespace messages_test {

inline constexpr const char* kTarget = "D:\\Backup\\";

struct SubscriberRow {
    std::optional<std::string> alias;
    std::optional<std::string> objectId;
    std::optional<std::string> address;
    std::optional<long> type;
    std::optional<std::string> store; // MailboxStoreObjectID
};

struct StoreRow {
    std::string objectId;
    std::string directoryId;
    std::string mailDatabase;
};

class MessagesFixture : public ravenhold_test::ProgramFixture {
protected:
    explicit MessagesFixture(std::string extraIni = "");

    // KovraDB with exactly these rows (replacing an earlier one).
    void hostDatabase(const std::vector<SubscriberRow>& subscribers,
                      const std::vector<StoreRow>& stores = {});
    // "EmptyDB.mdb" in the program folder, as it ships.
    void templateDatabase();
    // The program with its log started in the target; lines are collected from then on.
    ravenhold::Program& startWithLog(bool silent = false);

    // The lines written since the log started, without their time stamps.
    std::vector<std::string> lines;

    std::filesystem::path programFile(const std::string& name) const { return programHost_ / name; }
    std::filesystem::path target(const std::string& name = "") const { return onD("Backup/" + name); }

    // Rows of a SQLite file's table, fields joined with "|", in rowid order.
    static std::vector<std::string> rows(const std::filesystem::path& database, const std::string& table);
};

} // namespace messages_test

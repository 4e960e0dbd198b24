// The application event log: the line format, reading it back, appends of two processes at once.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/system/json.h"
#include "platform/system/system.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::EventType;
using testing_support::TempMachine;

// A clock that stands still, passed to the log as a function. It makes the time text exactly
// `2008-12-03T15:45:07`, so whole lines can be compared.
platform::LocalDateTime fixedTime() {
    return {2008, 12, 3, 15, 45, 7};
}

// Each test gets its own machine and therefore its own log. `log_` is made from `config_` and that
// from `machine_`, so the order in which the members are declared matters.
class EventLogTest : public ::testing::Test {
protected:
    EventLogTest()
        : machine_("[eventlog]\nsyslog = no\n"), config_(machine_.config()),
          log_(platform::makeEventLog(config_, fixedTime)) {}

    fs::path file() const { return machine_.dir() / "eventlog" / "Application.log"; }
    // Reads the raw lines without the log's own reader, so a test can tell what was written from
    // what `entries()` makes of it. A missing file gives an empty list, and a last line without a
    // newline is counted too.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(file(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            out.push_back(line);
        }
        return out;
    }

    TempMachine machine_;
    platform::MachineConfig config_;
    std::unique_ptr<platform::EventLog> log_;
};

TEST_F(EventLogTest, EntryIsOneJsonLineInTheFixedShape) {
    log_->report("Disaster Recovery Backup", EventType::Error, 3,
                 {"Disaster Recovery Backup Error in form load routine: x number=5"});
    log_->report("Vorn", EventType::Information, 0, {});
    const std::string all = testing_support::readHostFile(file());
    // Compared byte for byte: the order of the keys, the event as a bare number, `[]` for no
    // strings and the newline after each entry are all part of the format.
    EXPECT_EQ(
        all,
        "{\"time\":\"2008-12-03T15:45:07\",\"source\":\"Disaster Recovery Backup\",\"type\":\"error\","
        "\"event\":3,\"strings\":[\"Disaster Recovery Backup Error in form load routine: x number=5\"]}\n"
        "{\"time\":\"2008-12-03T15:45:07\",\"source\":\"Vorn\",\"type\":\"information\",\"event\":0,"
        "\"strings\":[]}\n");
}

TEST_F(EventLogTest, EveryTypeAndAwkwardTextReadsBack) {
    struct Case {
        EventType type;
        const char* name;
    };
    const Case types[] = {{EventType::Error, "error"},
                          {EventType::Warning, "warning"},
                          {EventType::Information, "information"},
                          {EventType::AuditSuccess, "audit_success"},
                          {EventType::AuditFailure, "audit_failure"}};
    // Covers the characters JSON must escape, line breaks, a control character, UTF-8 of two and
    // three bytes, and an empty string, which must not be dropped.
    const std::vector<std::string> strings = {"quote \" backslash \\ path C:\\x", "line1\r\nline2\ttab\x01",
                                              "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", ""};
    // The highest 32-bit unsigned value. The five entries count down from it to 4294967291, all of
    // them outside the range of a signed 32-bit number.
    std::uint32_t number = 4294967295u;
    for (const auto& t : types) {
        log_->report("Src \"q\"", t.type, number--, strings);
    }
    auto raw = lines();
    // Five entries give five lines although one string contains a line break, so breaks inside
    // strings must be escaped in the file.
    ASSERT_EQ(raw.size(), 5u);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        auto v = platform::json::parse(raw[i]);
        ASSERT_TRUE(v.has_value()) << raw[i];
        EXPECT_EQ(v->find("type")->text, types[i].name);
    }
    // The second half reads the same entries through the log itself and expects each field back
    // unchanged and in the order written.
    auto entries = log_->entries();
    ASSERT_EQ(entries.size(), 5u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].type, types[i].type);
        EXPECT_EQ(entries[i].event, 4294967295u - i);
        EXPECT_EQ(entries[i].source, "Src \"q\"");
        EXPECT_EQ(entries[i].time, "2008-12-03T15:45:07");
        EXPECT_EQ(entries[i].strings, strings);
    }
}

TEST_F(EventLogTest, MissingLogHasNoEntriesAndFolderIsCreated) {
    // Making the log does not touch the disk; the folder appears with the first report. Reading
    // before that gives no entries and no error.
    EXPECT_FALSE(fs::exists(file().parent_path()));
    EXPECT_TRUE(log_->entries().empty());
    log_->report("S", EventType::Warning, 7, {"w"});
    EXPECT_EQ(log_->entries().size(), 1u);
}

TEST_F(EventLogTest, TornAndForeignLinesArePassedOver) {
    log_->report("S", EventType::Information, 1, {"first"});
    {
        // The inner block closes the stream, so its text is in the file before the next report is
        // appended. One line is not JSON; the other is well-formed but has an unknown type. Both
        // must be passed over without hiding the entries after them.
        std::ofstream out(file(), std::ios::binary | std::ios::app);
        out << "not json\n{\"time\":\"2008-12-03T15:45:07\",\"source\":\"S\",\"type\":\"bogus\",\"event\":1,"
               "\"strings\":[]}\n";
    }
    log_->report("S", EventType::Information, 2, {"second"});
    {
        std::ofstream out(file(), std::ios::binary | std::ios::app);
        // This line has no closing quote, brace or newline, and must not keep the complete ones
        // from being read.
        out << "{\"time\":\"2008-12-03T15:45:07\",\"source\":\"S\",\"type\":\"inf"; // torn by a crash
    }
    auto entries = log_->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].strings, std::vector<std::string>{"first"});
    EXPECT_EQ(entries[1].strings, std::vector<std::string>{"second"});
}

TEST_F(EventLogTest, UnwritableLogIsDeviceIOError) {
    // A plain file takes the folder's name, so neither the folder nor the log in it can be
    // created. Unlike file permissions, this also stops a process running as root.
    testing_support::writeHostFile(machine_.dir() / "eventlog", "a file where the folder belongs");
    try {
        log_->report("S", EventType::Error, 1, {"x"});
        FAIL() << "no error raised";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), platform::kDeviceIOError);
    }
}

TEST_F(EventLogTest, TwoProcessesAppendingAtOnceNeverTearALine) {
    constexpr int kPerProcess = 300;
    const std::string big(6000, 'x'); // larger than a pipe buffer page, to make interleaving visible
    std::vector<pid_t> children;
    for (char tag : {'A', 'B'}) {
        pid_t pid = ::fork();
        // A negative result means that the fork failed; 0 marks the child.
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child makes its own log object, so the two writers share nothing but the file,
            // as two separate programs would.
            auto log = platform::makeEventLog(config_, fixedTime);
            for (int i = 0; i < kPerProcess; ++i) {
                log->report(std::string(1, tag), EventType::Information, static_cast<std::uint32_t>(i),
                            {std::string(1, tag) + big});
            }
            // Ends the child here, without destructors or exit handlers. If it went on, it would
            // run the rest of the test as a second parent and clean up the machine that the real
            // parent still uses.
            std::_Exit(0);
        }
        children.push_back(pid);
    }
    // Both children must have ended before the file is read; a crash or a nonzero exit code stops
    // the test.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto raw = lines();
    // 600 lines are expected, and each must also parse as an entry. Text of one process inside a
    // line of the other would break one of these two counts.
    ASSERT_EQ(raw.size(), 2u * kPerProcess);
    auto entries = log_->entries();
    ASSERT_EQ(entries.size(), raw.size());
    int seen[2] = {0, 0};
    for (const auto& e : entries) {
        int who = e.source == "A" ? 0 : 1;
        // Entries of the two processes may alternate in any way, but within one the events must
        // run 0, 1, 2 and so on up to 299. `seen[who]` is the next number due.
        EXPECT_EQ(e.event, static_cast<std::uint32_t>(seen[who])) << "entries of one process out of order";
        ++seen[who];
        ASSERT_EQ(e.strings.size(), 1u);
        // The text starts with the tag of its own process, so a line mixed from both writers would
        // fail even if it parsed.
        EXPECT_EQ(e.strings[0], e.source + big);
    }
    EXPECT_EQ(seen[0], kPerProcess);
    EXPECT_EQ(seen[1], kPerProcess);
}

} // namespace

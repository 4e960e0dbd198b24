/*
 * Checks that events reported through an EventLogWriter arrive in the event log it was given, in
 * order and under the application name set before, and that failures come back as errors. One test
 * writes to the log of a temporary machine and reads the entries back; the other puts in a log
 * that always raises. The name has to be set before the first report.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/core/error.h"
#include "platform/hostserver/event_log_writer.h"
#include "platform/machine.h"
#include "tests/support/temp_machine.h"

using namespace platform;

namespace {

// An event without its time, so that whole lists can be compared with the defaulted operator.
struct Entry {
    std::string source;
    EventType type;
    std::uint32_t event;
    std::vector<std::string> strings;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> entriesOf(const EventLog& log) {
    std::vector<Entry> entries;
    for (const EventEntry& e : log.entries()) {
        entries.push_back({e.source, e.type, e.event, e.strings});
    }
    return entries;
}

} // namespace

TEST(EventLogWriter, ReportsTheEventsOfAnUnattendedRun) {
    testing_support::TempMachine dir("[clock]\nfixed = 2008-03-15 14:05:09\n");
    auto machine = Machine::open(dir.dir());
    EventLogWriter writer(machine->eventLog());
    writer.setMode(1);
    writer.setApplicationName("Ravenhold");

    writer.reportInformation(1);
    writer.reportError(3, "File not found");
    writer.reportInformation(4, "12");
    writer.reportError(5, std::vector<std::string>{"2", "D:\\Backup\\"});
    writer.reportInformation(2);

    const std::vector<Entry> expected = {
        {"Ravenhold", EventType::Information, 1, {}},
        {"Ravenhold", EventType::Error, 3, {"File not found"}},
        {"Ravenhold", EventType::Information, 4, {"12"}},
        {"Ravenhold", EventType::Error, 5, {"2", "D:\\Backup\\"}},
        {"Ravenhold", EventType::Information, 2, {}},
    };
    EXPECT_EQ(entriesOf(machine->eventLog()), expected);
    // The time comes from the clock fixed in the machine's settings above, which makes it
    // predictable.
    EXPECT_EQ(machine->eventLog().entries().at(0).time, "2008-03-15T14:05:09");
}

TEST(EventLogWriter, FailuresReachTheCaller) {
    // Stands for a log that takes no more entries: every report raises.
    struct FullLog : EventLog {
        void report(std::string_view, EventType, std::uint32_t, const std::vector<std::string>&) override {
            raise(kDeviceIOError);
        }
        std::vector<EventEntry> entries() const override { return {}; }
    } full;
    EventLogWriter writer(full);
    try {
        writer.reportInformation(1); // no application name yet
        FAIL() << "no failure";
    } catch (const Error& e) {
        // The number differs from the log's own error, which shows that the missing name is
        // noticed before the log is called.
        EXPECT_EQ(e.number(), kInvalidProcedureCall);
    }
    writer.setApplicationName("Ravenhold");
    try {
        writer.reportError(3, "x");
        FAIL() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), kDeviceIOError);
    }
}

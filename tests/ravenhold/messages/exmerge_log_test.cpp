// The export program's log read into the backup log and, in silent runs, into events 3, 4 and 5.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravenhold/messages/exmerge_log.h"
#include "ravenhold/messages/export_log_summary.h"
#include "tests/ravenhold/messages/messages_fixture.h"
#include "tests/support/temp_machine.h"

namespace messages_test {
namespace {

struct Event {
    std::uint32_t number;
    std::vector<std::string> strings;
    bool operator==(const Event&) const = default;
};

struct Case {
    const char* name;
    std::optional<std::string> log; // nullopt: no log at all
    std::vector<std::string> lines;
    std::vector<Event> events; // silent run
};

const std::string kTwelve = "[10:15:02] 12 mailboxes successfully processed. 0 mailboxes not processed.";
const std::string kThreeFailed = "[10:15:02] 9 mailboxes successfully processed. 3 mailboxes not processed.";
const std::string kMarkerError = "(error) in parseforerrorsinexmergelogs:Invalid procedure call or argument";
const std::vector<std::string> kNoMarkers = {kMarkerError, "     0 mailboxes backed up successfully",
                                             kMarkerError, kMarkerError, kMarkerError};
const std::string kFailedLine =
    "(error)  3 mailboxes not backed up properly.  Check the exMerge.log file at: "
    "D:\\Backup\\ for more details";

class ExportLogTest : public MessagesFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(ExportLogTest, EvaluatesTheSummaryLine) {
    const Case& c = GetParam();
    if (c.log) {
        testing_support::writeHostFile(target("ExMerge.log"), *c.log);
    }
    for (const bool silent : {false, true}) {
        startWithLog(silent);
        ravenhold::parseforerrorsinexmergelogs(*program_, kTarget);
        EXPECT_EQ(lines, c.lines) << c.name << (silent ? " silent" : "");
    }
    std::vector<Event> events;
    for (const platform::EventEntry& e : machine_->eventLog().entries()) {
        events.push_back({e.event, e.strings});
    }
    EXPECT_EQ(events, c.events) << c.name;
    // The export program's files are left as they are.
    if (c.log) {
        EXPECT_EQ(testing_support::readHostFile(target("ExMerge.log")), *c.log);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Logs, ExportLogTest,
    ::testing::Values(
        Case{"clean",
             "[10:15:00] Mailbox 'a' processed.\r\n" + kTwelve + "\r\n[10:15:02] Process ended.\r\n",
             {"     12 mailboxes backed up successfully"},
             {{4, {" 12"}}}},
        Case{"failures",
             kThreeFailed + "\r\n[10:15:02] Process ended.\r\n",
             {"     9 mailboxes backed up successfully", kFailedLine},
             {{4, {" 9"}}, {5, {" 3", "D:\\Backup\\"}}}},
        // The summary on the very last line: the line before it is read instead.
        Case{"summary last",
             kThreeFailed + "\r\n" + kTwelve + "\r\n",
             {"     9 mailboxes backed up successfully", kFailedLine},
             {{4, {" 9"}}, {5, {" 3", "D:\\Backup\\"}}}},
        Case{"markers in other case",
             "[10:15:02] 7 MAILBOXES successfully PROCESSED. 2 Mailboxes not processed.\r\nend\r\n",
             {"     7 mailboxes backed up successfully",
              "(error)  2 mailboxes not backed up properly.  Check the exMerge.log file at: D:\\Backup\\ for "
              "more "
              "details"},
             {{4, {" 7"}}, {5, {" 2", "D:\\Backup\\"}}}},
        Case{"one line", kTwelve + "\r\n", kNoMarkers, {{4, {" 0"}}}},
        Case{"empty", std::string(), kNoMarkers, {{4, {" 0"}}}},
        Case{
            "missing",
            std::nullopt,
            {"(error) no ExMerge.log file generated.  ExMerge did not run properly and mailboxes were not "
             "backed "
             "up."},
            {{3,
              {" No exMerge backup log generated, exMerge did not run properly and mailboxes were not backed "
               "up."}}}}),
    [](const ::testing::TestParamInfo<Case>& param) {
        std::string name = param.param.name;
        for (char& c : name) {
            if (c == ' ') {
                c = '_';
            }
        }
        return name;
    });

TEST(CountText, BlankBeforeNonNegativeNumbers) {
    EXPECT_EQ(ravenhold::CountText(25), " 25");
    EXPECT_EQ(ravenhold::CountText(0), " 0");
    EXPECT_EQ(ravenhold::CountText(-3), "-3");
}

// The counts of a summary line as the backup reads them, with the failure met where a count is no
// decimal number.
TEST(ExportLogCounts, ReadsDecimalCountsOnly) {
    struct Line {
        const char* summary;
        std::int16_t exported;
        std::size_t exportedErrors;
        std::int16_t failed;
    };
    const Line cases[] = {
        {"[09:00:00] 12 mailboxes successfully processed. 3 mailboxes not processed.", 12, 0, 3},
        {"[09:00:00] 1e2 mailboxes successfully processed. 0 mailboxes not processed.", 100, 0, 0},
        {"[09:00:00] 0x10 mailboxes successfully processed. 0 mailboxes not processed.", 0, 1, 0},
        {"[09:00:00] 99999 mailboxes successfully processed. 2.7 mailboxes not processed.", 0, 1, 2},
    };
    for (const Line& c : cases) {
        const ravenhold::ExportLogCounts counts = ravenhold::ReadExportLogCounts(c.summary);
        EXPECT_EQ(counts.exported, c.exported) << c.summary;
        EXPECT_EQ(counts.exportedErrors.size(), c.exportedErrors) << c.summary;
        EXPECT_EQ(counts.failed, c.failed) << c.summary;
        EXPECT_TRUE(counts.failedErrors.empty()) << c.summary;
    }
}

} // namespace
} // namespace messages_test

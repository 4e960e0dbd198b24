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

// One event-log entry cut down to what the tests compare. The defaulted equality lets whole event
// lists be compared, so a missing, extra or reordered event fails as surely as a wrong text.
struct Event {
    std::uint32_t number;
    std::vector<std::string> strings;
    bool operator==(const Event&) const = default;
};

// One log file with the results expected of reading it. The same lines must appear whether the run
// is silent or not, so there is one list for both, while the events belong to the silent run
// alone.
struct Case {
    const char* name;
    std::optional<std::string> log; // nullopt: no log at all
    std::vector<std::string> lines;
    std::vector<Event> events; // silent run
};

const std::string kTwelve = "[10:15:02] 12 mailboxes successfully processed. 0 mailboxes not processed.";
const std::string kThreeFailed = "[10:15:02] 9 mailboxes successfully processed. 3 mailboxes not processed.";
const std::string kMarkerError = "(error) in parseforerrorsinexmergelogs:Invalid procedure call or argument";
// What a log with too few lines gives: four marker errors, with a success line of 0 mailboxes
// after the first of them. No line about failed mailboxes follows, because the failed count is 0
// as well.
const std::vector<std::string> kNoMarkers = {kMarkerError, "     0 mailboxes backed up successfully",
                                             kMarkerError, kMarkerError, kMarkerError};
const std::string kFailedLine =
    "(error)  3 mailboxes not backed up properly.  Check the exMerge.log file at: "
    "D:\\Backup\\ for more details";

class ExportLogTest : public MessagesFixture, public ::testing::WithParamInterface<Case> {};

// Reads the same log twice, first interactively and then silently. Each startWithLog empties the
// collected lines, so each pass is compared on its own output. The events are gathered once, after
// the silent pass, and must match the list of a single silent run.
TEST_P(ExportLogTest, EvaluatesTheSummaryLine) {
    const Case& c = GetParam();
    // Without a log in the case nothing is written, so the program meets a target folder that has
    // no ExMerge.log, which differs from the case of an empty file.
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

// The number in an event string keeps the leading blank that CountText gives it, so 9 becomes "
// 9". Event 4 carries the successes and appears even for 0. Event 5 carries the failures and the
// folder, and appears only when the failed count is above 0. Event 3 stands alone when there is no
// log. In "summary last" the two summaries differ on purpose: 9 and 3 show that the first was
// read, 12 and 0 would show the second.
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
        // GoogleTest accepts no blanks in the name of a parameterised test, so "summary last"
        // becomes "summary_last". Names must also be unique, so two cases may not differ only in
        // blank against underscore.
        std::string name = param.param.name;
        for (char& c : name) {
            if (c == ' ') {
                c = '_';
            }
        }
        return name;
    });

// The blank stands where a minus sign would, so 25 gives " 25" and -3 gives "-3" without a blank.
// Zero counts as non-negative.
TEST(CountText, BlankBeforeNonNegativeNumbers) {
    EXPECT_EQ(ravenhold::CountText(25), " 25");
    EXPECT_EQ(ravenhold::CountText(0), " 0");
    EXPECT_EQ(ravenhold::CountText(-3), "-3");
}

// The counts of a summary line as the backup reads them, with the failure met where a count is no
// decimal number.
TEST(ExportLogCounts, ReadsDecimalCountsOnly) {
    // The expected counts are 16-bit like those of the code under test. For errors only their
    // number is compared, not their texts.
    struct Line {
        const char* summary;
        std::int16_t exported;
        std::size_t exportedErrors;
        std::int16_t failed;
    };
    // An exponent is accepted, so 1e2 is 100, but the hexadecimal 0x10 is an error and leaves 0.
    // So does 99999, which is above the 16-bit limit of 32767. The last row also shows that an
    // error in the first count does not stop the second from being read, and that 2.7 gives 2, its
    // fraction dropped and not rounded up to 3.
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

// The folders of the mailboxes the log reports processed, matched against the listed names whole:
// a log cut short, a mailbox's error line, an unlisted name, a line of another shape, and a line
// that two listed names make (one of them imitating the other's line) give none.
TEST(ProcessedExportFolders, OnlyListedMailboxesReportedProcessed) {
    // The line of the mailbox kImitator (alias "a' processed: ... abrown") is made by the name after
    // it too, as if that name's mailbox had been exported to abrown.
    const std::string kImitator = "/o=ORG/cn=a' processed: 1 messages in 1 folders exported to abrown";
    // The names are separated by CRLF, with one blank line among them that must not count as a
    // name. Both kImitator and the longer name built on it are listed, and so is the alias odd,
    // once plain and once in quotes.
    const std::string list = "/o=ORG/cn=jsmith\r\n\r\n/o=ORG/cn=mjones\r\n" + kImitator + "\r\n" + kImitator +
                             "' processed: 2 messages in 1 folders exported to a\r\n/o=ORG/cn=abrown\r\n"
                             "/o=ORG/cn=odd\r\n/o=ORG/cn=\"odd\"\r\n";
    struct ListCase {
        const char* name;
        std::string log;
        std::vector<std::string> folders;
    };
    // "cut short" still yields jsmith, whose line is complete, but not mjones. In the third case
    // each line has one defect: an error prefix, an unlisted name, no time, "many" for a number,
    // no final full stop. In "a line two names make" the text reads either as kImitator with 2
    // messages or as the longer name with 1 message exported to abrown; as both are listed,
    // neither is taken. The quoted alias gives its folder without the quotes.
    const std::vector<ListCase> cases = {
        {"whole",
         "[10:00:00] Mailbox export: exporting\r\n"
         "[10:00:01] Mailbox '/o=ORG/cn=jsmith' processed: 3 messages in 2 folders exported to jsmith.\r\n"
         "[10:00:02] Mailbox '/o=ORG/cn=mjones' processed: 0 messages in 1 folders exported to mjones.\r\n"
         "[10:00:03] 2 mailboxes successfully processed. 0 mailboxes not processed.\r\n[10:00:03] Process "
         "ended.\r\n",
         {"jsmith", "mjones"}},
        {"cut short",
         "[10:00:00] Mailbox export: exporting\r\n"
         "[10:00:01] Mailbox '/o=ORG/cn=jsmith' processed: 3 messages in 2 folders exported to jsmith.\r\n",
         {"jsmith"}},
        {"an error line, an unlisted mailbox, other shapes",
         "[10:00:01] Error: mailbox '/o=ORG/cn=jsmith' not processed: Mailbox '/o=ORG/cn=jsmith' processed: "
         "1 "
         "messages in 1 folders exported to jsmith.\r\n"
         "[10:00:02] Mailbox '/o=ORG/cn=tgarcia' processed: 1 messages in 1 folders exported to tgarcia.\r\n"
         "Mailbox '/o=ORG/cn=mjones' processed: 1 messages in 1 folders exported to mjones.\r\n"
         "[10:00:03] Mailbox '/o=ORG/cn=odd' processed: many messages in 1 folders exported to odd.\r\n"
         "[10:00:04] Mailbox '/o=ORG/cn=odd' processed: 1 messages in 1 folders exported to odd\r\n",
         {}},
        {"a line two names make",
         "[10:00:01] Mailbox '" + kImitator +
             "' processed: 2 messages in 1 folders exported to a' processed: 1 "
             "messages in 1 folders exported to abrown.\r\n",
         {}},
        {"a quoted alias",
         "[10:00:01] Mailbox '/o=ORG/cn=\"odd\"' processed: 1 messages in 1 folders exported to odd.\r\n",
         {"odd"}},
        {"empty", "", {}},
    };
    for (const ListCase& c : cases) {
        // The comparison covers order too: the folders are expected in the order of their log
        // lines.
        EXPECT_EQ(ravenhold::ProcessedExportFolders(c.log, list), c.folders) << c.name;
    }
}

} // namespace
} // namespace messages_test

/*
 * Runs BackupLog on a machine with a fixed clock and compares the files it writes byte for byte. A
 * run goes through GenerateNewLogFileName, which names the log, creates the logs folder and
 * deletes old files, then StartLog, which writes the header, WriteLogLine and CloseLog. The facts
 * for the header come from the fixture's LogContext through a callback, so a test changes the
 * context before it starts a log. The error count grows with lines that contain "(error)" and
 * starts again at zero with each StartLog.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>

#include "platform/core/error.h"
#include "platform/machine.h"
#include "ravenhold/log/backup_log.h"
#include "tests/ravenhold/log/recording_ui.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_machine.h"

using namespace ravenhold;
using testing_support::RecordingUi;
using testing_support::TempMachine;
namespace fs = std::filesystem;

namespace {

// A machine whose clock stands at 15 March 2008, 14:05:09, with the program's log writing into
// D:\Backup\ as the main window would hand it over.
class LogTest : public ::testing::Test {
protected:
    // The time is a parameter so that a derived fixture can set another day. It goes into the
    // machine's settings, which must be written before the machine is opened.
    explicit LogTest(const std::string& fixed = "2008-03-15 14:05:09")
        : machine_("[clock]\nfixed = " + fixed + "\n"), m_(platform::Machine::open(machine_.dir())) {
        // Only the target folder is made here. The logs folder below it is left to
        // GenerateNewLogFileName, and tests check whether it appeared.
        fs::create_directories(machine_.driveD() / "Backup");
        context.targetPath = "D:\\Backup\\";
        context.localHostVersion = "4.0(4.291)";
        context.domain = "CORP";
        context.userName = "svc_backup";
        context.backEndType = 1;
    }
    BackupLog& log() {
        if (!log_) {
            // The callback reads the fixture's context anew each time, so changes made after the
            // log was built still take effect. It captures this, and the log dies with the
            // fixture.
            log_ = std::make_unique<BackupLog>(*m_, ui, [this] { return context; });
        }
        return *log_;
    }
    fs::path logsHost() const { return machine_.driveD() / "Backup" / "logs"; }
    std::string hostText(const std::string& name) const {
        return testing_support::readHostFile(logsHost() / name);
    }
    platform::Machine& machine() { return *m_; }

    LogContext context;
    RecordingUi ui;
    TempMachine machine_;

private:
    // Declared after machine_, whose folder it is opened on, and before log_, which is therefore
    // destroyed first.
    std::unique_ptr<platform::Machine> m_;
    std::unique_ptr<BackupLog> log_;
};

// Taken from the fixed clock: year, month and day in two digits each, then the hour on the 24-hour
// clock, so 14:05:09 gives 14_05_09.
const std::string kName = "Ravenhold_Log_080315_14_05_09.TXT";
const std::string kRule(64, '=');
// The same moment as written inside the log: no leading zeros in month and hour, and a 12-hour
// clock, so 14:05:09 becomes 2:05:09 PM.
const std::string kNow = "3/15/2008 2:05:09 PM";

// The header as the file holds it, with or without the two-hop line.
std::string header(const std::string& target, const std::string& twoHopLine) {
    std::string h = kRule + "\r\n" + "Running Ravenhold, version 1.1.16\r\n\r\n" +
                    "Local Kovra version=4.0(4.291)\r\n" +
                    "Runing under domain account:CORP\\svc_backup\r\n" + "Back end= Exchange 2000/2003\r\n" +
                    "Target directory=" + target + "\r\n";
    // Without two-hop the line is left out altogether; no blank line takes its place.
    if (!twoHopLine.empty()) {
        h += twoHopLine + "\r\n";
    }
    return h + "Local time=" + kNow + "\r\n" + kRule + "\r\n\r\n";
}

} // namespace

// The second round uses the same log object and finds the logs folder already there, which must
// not be reported as an error.
TEST_F(LogTest, NewLogNameIsTheSameWithAndWithoutFinalBackslash) {
    for (const char* target : {"D:\\Backup\\", "D:\\Backup"}) {
        context.targetPath = target;
        EXPECT_EQ(log().GenerateNewLogFileName(), "D:\\Backup\\logs\\" + kName) << target;
        EXPECT_EQ(log().LogFileName(), "D:\\Backup\\logs\\" + kName);
        EXPECT_TRUE(fs::is_directory(logsHost()));
    }
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(LogTest, HeaderWithoutAndWithTwoHop) {
    context.targetPath = "D:\\Backup\\(error) store\\";
    fs::create_directories(machine_.driveD() / "Backup" / "(error) store");
    log().StartLog(log().GenerateNewLogFileName());
    log().CloseLog();
    EXPECT_EQ(testing_support::readHostFile(machine_.driveD() / "Backup" / "(error) store" / "logs" / kName),
              header("D:\\Backup\\(error) store\\", ""));
    EXPECT_EQ(log().LogErrorCount(), 0); // "(error)" in the header never counts

    // The second log comes from the same object and must show the changed target, method and back
    // end, so nothing may be kept from the first header.
    context.targetPath = "D:\\Backup\\";
    context.useTwoHop = true;
    context.localBackupPath = "C:\\SqlTemp\\";
    context.backEndType = 7;
    log().StartLog(log().GenerateNewLogFileName());
    log().CloseLog();
    std::string expected =
        header("D:\\Backup\\", "Using 'two hop' method through local directory: C:\\SqlTemp\\");
    // The helper writes the name for type 1, which is 18 characters long. Type 7 is not a known
    // back end and shows as "Unknown".
    expected.replace(expected.find("Exchange 2000/2003"), 18, "Unknown");
    EXPECT_EQ(hostText(kName), expected);
}

TEST_F(LogTest, BackEndNames) {
    EXPECT_EQ(BackupLog::BackEndName(0), "Exchange 5.5");
    EXPECT_EQ(BackupLog::BackEndName(1), "Exchange 2000/2003");
    EXPECT_EQ(BackupLog::BackEndName(2), "Domino");
    EXPECT_EQ(BackupLog::BackEndName(-1), "Unknown");
}

TEST_F(LogTest, LinesAreStampedCountedAndWrittenInTheAnsiCodePageAtOnce) {
    log().StartLog(log().GenerateNewLogFileName());
    const std::size_t headerSize = hostText(kName).size();
    // Taken after StartLog, so that the comparison below counts just the five lines.
    const int doEventsBefore = ui.doEventsCount;

    // The mark is found in either case, and a line holding it twice counts once, so the count goes
    // from 1 to 2. The last line brings its own line end and still gets another, and its "ü" is
    // written as the single byte FC.
    const struct {
        std::string text;
        bool stamp;
        std::string bytes; // what the file gains
        int count;         // LogErrorCount afterwards
    } lines[] = {
        {"    Backing up registry", true, kNow + ": " + "    Backing up registry\r\n", 0},
        {"(ERROR) x", true, kNow + ": (ERROR) x\r\n", 1},
        {"(error):53 (File not found) (error) again", false, "(error):53 (File not found) (error) again\r\n",
         2},
        {"no error here (err or)", false, "no error here (err or)\r\n", 2},
        {"Müller\r\n", false, "M\xFCller\r\n\r\n", 2},
    };
    std::string expected = hostText(kName);
    for (const auto& line : lines) {
        log().WriteLogLine(line.text, line.stamp);
        expected += line.bytes;
        // Each line is in the file before the log is closed.
        EXPECT_EQ(hostText(kName), expected) << line.text;
        EXPECT_EQ(log().LogErrorCount(), line.count) << line.text;
    }
    EXPECT_EQ(ui.doEventsCount - doEventsBefore, 5); // window events run after every line
    log().CloseLog();
    log().CloseLog(); // again, as the exit procedure does: harmless
    EXPECT_GT(hostText(kName).size(), headerSize);
    EXPECT_TRUE(ui.boxes.empty());
}

// A line written while no log is open is dropped without a box, but window events still run. It
// must not show up in the count of the log started afterwards.
TEST_F(LogTest, LinesBeforeAnyLogAreLostQuietly) {
    log().WriteLogLine("(error) early", true);
    EXPECT_FALSE(fs::exists(logsHost()));
    EXPECT_EQ(ui.doEventsCount, 1);
    EXPECT_EQ(log().LogFileName(), "");
    log().StartLog(log().GenerateNewLogFileName());
    EXPECT_EQ(log().LogErrorCount(), 0);
    log().CloseLog();
    log().WriteLogLine("after close", true);
    EXPECT_EQ(hostText(kName), header("D:\\Backup\\", ""));
}

// A line that must not be lost before the run's log is open (an unattended start-up's check) is
// kept, stamped, and written after the header when the run hands the kept lines on, where it counts;
// while a log is open it goes in at once.
TEST_F(LogTest, LinesKeptUntilTheRunsLogIsOpen) {
    log().WriteLogLineOnceOpen("(error) the check failed", true);
    log().WriteLogLineOnceOpen("    what to do", false);
    EXPECT_FALSE(fs::exists(logsHost()));
    log().StartLog(log().GenerateNewLogFileName());
    std::string expected = header("D:\\Backup\\", "");
    // StartLog by itself does not write the kept lines; they wait for WriteHeldLines and are not
    // counted until then.
    EXPECT_EQ(hostText(kName), expected);
    EXPECT_EQ(log().LogErrorCount(), 0);

    log().WriteHeldLines();
    // The stamp was asked for with the first line alone, so the second goes in without a time.
    expected += kNow + ": (error) the check failed\r\n    what to do\r\n";
    EXPECT_EQ(hostText(kName), expected);
    EXPECT_EQ(log().LogErrorCount(), 1);

    log().WriteHeldLines(); // handed on once only
    log().WriteLogLineOnceOpen("(error) while open", true);
    expected += kNow + ": (error) while open\r\n";
    EXPECT_EQ(hostText(kName), expected);
    EXPECT_EQ(log().LogErrorCount(), 2);
    log().CloseLog();
}

// The name is exact to the second, so with the clock standing still both runs get the same file.
// The second must replace the first one's content instead of adding to it, and the error count
// goes from 1 back to 0.
TEST_F(LogTest, SecondRunInTheSameSecondStartsTheLogAfresh) {
    log().StartLog(log().GenerateNewLogFileName());
    log().WriteLogLine("(error) first run", true);
    log().CloseLog();
    // The old file must be replaced even when it is read-only.
    fs::permissions(logsHost() / kName, fs::perms::owner_write, fs::perm_options::remove); // read-only

    const std::string path = log().GenerateNewLogFileName();
    EXPECT_EQ(path, "D:\\Backup\\logs\\" + kName);
    log().StartLog(path);
    log().CloseLog();
    EXPECT_EQ(hostText(kName), header("D:\\Backup\\", ""));
    EXPECT_EQ(log().LogErrorCount(), 0);
}

namespace {

// The clock stands at 22 March 2008, 10:00, so the last day that is kept is 2 March.
class PurgeTest : public LogTest {
protected:
    PurgeTest() : LogTest("2008-03-22 10:00:00") {}
    // A file in the logs folder last changed at a local time of the machine.
    void oldFile(const std::string& name, int year, int month, int day, int hour, int minute) {
        const fs::path file = logsHost() / name;
        // Written first and dated afterwards, since writing would set the time of change to the
        // present.
        testing_support::writeHostFile(file, "old");
        std::tm tm{};
        // std::tm counts years from 1900 and months from 0, so March 2008 is 108 and 2.
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        // Lets mktime work out whether summer time applies on that date, so the given hour is not
        // shifted.
        tm.tm_isdst = -1;
        const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
        fs::last_write_time(file, fs::file_time_type::clock::from_sys(when));
    }
};

} // namespace

// Age is the difference between dates, not hours. The first two files are two minutes apart, at 20
// days and about 10 hours, yet 2 March counts as 20 days and stays, while 1 March counts as 21 and
// goes. The time of the last change decides, not the date in the name.
TEST_F(PurgeTest, DeletesFilesOlderThanTwentyCalendarDays) {
    oldFile("Ravenhold_Log_080302_23_59_00.TXT", 2008, 3, 2, 0, 1);   // 20 days: stays, whatever the hour
    oldFile("Ravenhold_Log_080301_23_59_00.TXT", 2008, 3, 1, 23, 59); // 21 days: goes
    oldFile("notes.doc", 2008, 2, 1, 12, 0);                          // any name goes
    oldFile("readonly.TXT", 2008, 2, 1, 12, 0);
    fs::permissions(logsHost() / "readonly.TXT", fs::perms::owner_write, fs::perm_options::remove);
    fs::create_directories(logsHost() / "keep");

    // Deleting old logs is part of making a new name; there is no separate call for it.
    log().GenerateNewLogFileName();

    EXPECT_TRUE(fs::exists(logsHost() / "Ravenhold_Log_080302_23_59_00.TXT"));
    EXPECT_FALSE(fs::exists(logsHost() / "Ravenhold_Log_080301_23_59_00.TXT"));
    EXPECT_FALSE(fs::exists(logsHost() / "notes.doc"));
    EXPECT_FALSE(fs::exists(logsHost() / "readonly.TXT"));
    EXPECT_TRUE(fs::is_directory(logsHost() / "keep"));
    EXPECT_TRUE(ui.boxes.empty());
}

// The parent D:\Missing does not exist, so the logs folder cannot be made. The name is returned
// all the same, together with one box, and the backup can go on without a log.
TEST_F(LogTest, UncreatableLogsFolderShowsTheErrorLineAndGoesOn) {
    context.targetPath = "D:\\Missing\\Backup\\";
    EXPECT_EQ(log().GenerateNewLogFileName(), "D:\\Missing\\Backup\\logs\\" + kName);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text,
              "(error):76 (Path not found) in procedure GenerateNewLogFileName of Module Module1");
    EXPECT_EQ(ui.boxes[0].style, ui::vbOKOnly);

    // StartLog, WriteLogLine and CloseLog never report: the lines are lost, but counted.
    log().StartLog(log().LogFileName());
    log().WriteLogLine("(error) lost", true);
    log().CloseLog();
    EXPECT_EQ(log().LogErrorCount(), 1);
    EXPECT_EQ(ui.boxes.size(), 1u);
}

// Once the name is made, a failing disk must not disturb the run: writing and closing fail here,
// yet nothing is shown.
TEST_F(LogTest, WriteFailuresAreSwallowed) {
    testing_support::FaultPlan plan;
    plan.fail({.operation = "write", .number = platform::kDiskFull});
    plan.fail({.operation = "close", .number = platform::kDeviceIOError});
    testing_support::FaultyFileSystem files(machine().files(), plan);
    // Built directly so that it gets the faulty file system, which the fixture's log() would not
    // use.
    BackupLog failing(
        files, machine().clock(), machine().formats(), machine().codePage(), ui, [this] { return context; },
        "Ravenhold");
    failing.StartLog(failing.GenerateNewLogFileName());
    failing.WriteLogLine("(error) x", true);
    failing.CloseLog();
    // The count depends on the text of the line, not on whether it reached the file.
    EXPECT_EQ(failing.LogErrorCount(), 1);
    EXPECT_TRUE(ui.boxes.empty());
}

// The off-site copy at the end of a run: a snapshot of the target per run with its log line, tags and
// event, the window's progress, the retention that keeps the good runs' snapshots, failures as error
// lines that leave the backup in place, nothing at all without the setting.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/offsite/offsite_retention.h"
#include "platform/offsite/offsite_store.h"
#include "ravenhold/backup/backup_run.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/backup/step_table.h"
#include "ravenhold/startup/probes.h"
#include "tests/ravenhold/program_fixture.h"
#include "tests/support/fault_injection.h"

namespace {

using namespace ravenhold;
namespace fs = std::filesystem;

constexpr const char* kOffsiteIni =
    "[system]\ncomputer_name=KOVRA1\n[offsite]\nrepository=offsite-repo\npassword_file=offsite.secret\n"
    "cache_dir=restic-cache\ntimeout=30\n";
constexpr const char* kPassword = "offsite test password";
// A log is named after the run's clock: 081203_15_45_07 is 2008-12-03 15:45:07, the time the
// fixture gives when no [clock] setting is added. The second name belongs to the clock that a test
// sets to the next day.
constexpr const char* kLogFile = "Ravenhold_Log_081203_15_45_07.TXT";
constexpr const char* kSecondLogFile = "Ravenhold_Log_081204_15_45_07.TXT";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The log's lines that contain `part`.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        // A last line without CR LF still counts; end + 2 then lies past the text and ends the
        // loop. The lines come back without their line ends.
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        if (contains(line, part)) {
            out.push_back(line);
        }
        start = end + 2;
    }
    return out;
}

// SetUp lays out the target, the version values, the password file and one large file, but makes
// no repository. A test calls store()->init() for that, so that a run without a repository can be
// tried too. silentRun then drives one whole run, and addSettings between runs changes the clock
// or the off-site settings.
class OffsiteCopyTest : public ravenhold_test::ProgramFixture {
protected:
    explicit OffsiteCopyTest(const std::string& ini = kOffsiteIni) : ProgramFixture(ini) {}

    void SetUp() override {
        fs::create_directories(onD("Backup"));
        // These two values become the snapshot tag version=4.0(4.291): the high and low halves of
        // 0x00040000 are 4 and 0, those of 0x00040123 are 4 and 0x123 = 291.
        setDword("Software\\Tarnwick", "Version Number", 0x00040000);
        setDword("Software\\Tarnwick", "Build Number", 0x00040123);
        writeSecret(kPassword);
        // A greeting that the run's own steps would have copied: the snapshot's bulk.
        std::mt19937 generator(7);
        // The fixed seed gives the same bytes each time, and random bytes do not compress. The
        // first snapshot therefore has to store the whole 1,048,576 bytes, which makes the small
        // size added by the second one a real sign that nothing was stored twice.
        std::string greeting(1 << 20, '\0');
        for (char& c : greeting) {
            c = static_cast<char>(generator());
        }
        testing_support::writeHostFile(onD("Backup/Stream Files/greeting.wav"), greeting);
    }

    void writeSecret(const std::string& password) {
        // Writing again replaces the password, which is how a test puts a wrong one in place and
        // later restores the right one.
        const fs::path file = temp_.dir() / "offsite.secret";
        testing_support::writeHostFile(file, password + "\n");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }

    // The machine's off-site store, as a test reaches it.
    std::unique_ptr<platform::OffsiteStore> store() {
        // Built anew on each call from the machine open at that moment, so a store should not be
        // kept across addSettings, which replaces the machine. The settings are dereferenced
        // unchecked: call this only while machine.ini holds valid off-site settings.
        return platform::makeResticStore(machine_->processes(),
                                         *platform::OffsiteSettings::fromConfig(machine_->config()));
    }

    // Adds settings to machine.ini and opens the machine again.
    void addSettings(const std::string& text) {
        // The text is appended, so a section may occur twice; the later value counts, as the
        // second [clock] of a test shows.
        testing_support::writeHostFile(temp_.dir() / "machine.ini",
                                       temp_.readFile("machine.ini") + "\n" + text);
        // The program is let go before its machine is replaced. Until silentRun starts another
        // one, program_ is null.
        program_.reset();
        machine_ = platform::Machine::open(temp_.dir(), programHost_);
    }

    // A silent run of the driver over the target (the capture steps have tests of their own).
    std::optional<int> silentRun(const CaptureSteps& steps = {}) {
        // start must come first, since program_ is null after addSettings. The lines after it set
        // by hand the state the window needs, and both the target path and the steps must be in
        // place before the click that runs the backup. With the default empty steps nothing is
        // captured, and the result is the run's exit code.
        start("/Silent");
        program_->SilentMode = true;
        program_->LocalHostVersion = ReadHostVersion(program_->registry());
        program_->markStartupComplete();
        window().frmMain_Auto_Init();
        window().ReadRegistryInfo();
        window().txtTargetPath.setText("D:\\Backup\\");
        window().backupRun().setSteps(BuildStepTable(steps));
        return endsWith([&] { window().cmdBackup.click(); });
    }

    std::string logText(const std::string& name = kLogFile) const {
        return testing_support::readHostFile(onD("Backup/logs/" + name));
    }
};

TEST_F(OffsiteCopyTest, EachRunIsOneSnapshotWithItsLineTagsAndEvent) {
    store()->init();

    ASSERT_EQ(silentRun(), 0);
    const std::string firstLog = logText();
    const std::vector<std::string> first = linesWith(firstLog, "    Off-site copy: snapshot ");
    ASSERT_EQ(first.size(), 1u) << firstLog;
    // After the run's last line, before the log closes: the snapshot holds the log up to there.
    EXPECT_LT(firstLog.find("Finished disaster reocovery backup at: "), firstLog.find("Off-site copy"));
    EXPECT_TRUE(contains(first[0], " files, ")) << first[0];
    // The window's copy progress followed the snapshot.
    EXPECT_GE(window().runMonitor.totalBytes(), 1u << 20);

    // The next day's run.
    addSettings("[clock]\nfixed = 2008-12-04 15:45:07\n");
    ASSERT_EQ(silentRun(), 0);
    const std::string secondLog = logText(kSecondLogFile);
    const std::vector<std::string> second = linesWith(secondLog, "    Off-site copy: snapshot ");
    ASSERT_EQ(second.size(), 1u) << secondLog;
    // The two snapshots are of different days, so one a day keeps both; a retention that removes
    // nothing writes no line.
    EXPECT_TRUE(linesWith(secondLog, "Off-site retention").empty()) << secondLog;

    const std::vector<platform::OffsiteSnapshot> snapshots = store()->snapshots("KOVRA1");
    ASSERT_EQ(snapshots.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& line = i == 0 ? first[0] : second[0];
        // The comma after the id makes the match cover the whole id and not just the beginning of
        // a longer one.
        EXPECT_TRUE(contains(line, "Off-site copy: snapshot " + snapshots[i].shortId + ", ")) << line;
        for (const std::string& tag : std::vector<std::string>{
                 "ravenhold", "computer=KOVRA1", "version=4.0(4.291)",
                 std::string("log=") + (i == 0 ? kLogFile : kSecondLogFile), "errors=0"}) {
            EXPECT_NE(std::find(snapshots[i].tags.begin(), snapshots[i].tags.end(), tag),
                      snapshots[i].tags.end())
                << tag;
        }
    }
    // The second snapshot of the unchanged greeting stores almost nothing new.
    const std::string added = second[0].substr(second[0].rfind(", ") + 2);
    // The line ends with the added size, so the text after its last comma and blank starts with
    // the digits; stoull stops at the first character that is no digit.
    EXPECT_LT(std::stoull(added), 10000u) << second[0];

    // Silent runs tell the event log.
    int reported = 0;
    for (const platform::EventEntry& e : events()) {
        if (!e.strings.empty() && contains(e.strings[0], "Off-site copy: snapshot ")) {
            EXPECT_EQ(e.type, platform::EventType::Information);
            ++reported;
        }
    }
    EXPECT_EQ(reported, 2);

    // The snapshot holds the target with its log complete up to the run's last line.
    const fs::path restored = temp_.dir() / "restored";
    store()->restore(snapshots[1].shortId, "KOVRA1", restored);
    EXPECT_TRUE(fs::exists(restored / "Stream Files" / "greeting.wav"));
    EXPECT_TRUE(fs::exists(restored / "BackedUpVersionInfo.txt"));
    const std::string restoredLog = testing_support::readHostFile(restored / "logs" / kSecondLogFile);
    EXPECT_TRUE(contains(restoredLog, "Finished disaster reocovery backup at: "));
    // The copy's own line is written only after the snapshot is taken, so the log inside the
    // snapshot cannot hold it.
    EXPECT_FALSE(contains(restoredLog, "Off-site copy"));

    // A later run of the same day: the retention (one a day) removes that day's earlier snapshot.
    addSettings("[clock]\nfixed = 2008-12-04 18:00:00\n");
    ASSERT_EQ(silentRun(), 0);
    const std::vector<platform::OffsiteSnapshot> kept = store()->snapshots("KOVRA1");
    // Three snapshots were taken, one on 3 December and two on 4 December. Of the latter only the
    // 18:00 one stays, which leaves two, the older one first.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].shortId, snapshots[0].shortId);
    const std::vector<std::string> removal =
        linesWith(logText("Ravenhold_Log_081204_18_00_00.TXT"), "    Off-site retention: ");
    ASSERT_EQ(removal.size(), 1u);
    EXPECT_TRUE(contains(removal[0], "    Off-site retention: kept 2 snapshot(s) (newest without errors: " +
                                         kept[1].shortId + "), removed 1: " + snapshots[1].shortId))
        << removal[0];
}

// Later runs of a day whose database backup fails: the morning's good snapshot stays, and the log
// says why.
TEST_F(OffsiteCopyTest, ARunWithErrorsKeepsTheDaysGoodSnapshot) {
    store()->init();
    ASSERT_EQ(silentRun(), 0);
    CaptureSteps sqlStopped;
    sqlStopped.backupDatabases = [](RunContext& run) {
        // The step reports its error through run.fail and does not throw, so the run goes on to
        // its off-site copy and ends with exit code 1.
        run.fail(platform::Error(platform::kDeviceIOError, "the SQL service is stopped"));
    };
    addSettings("[clock]\nfixed = 2008-12-03 18:00:00\n");
    EXPECT_EQ(silentRun(sqlStopped), 1);
    // After the 18:00 run the day has one good and one failed snapshot. Both are kept, so there is
    // no retention line yet. The 20:00 run adds a second failed one, and only then is one removed.
    EXPECT_TRUE(linesWith(logText("Ravenhold_Log_081203_18_00_00.TXT"), "Off-site retention").empty());
    addSettings("[clock]\nfixed = 2008-12-03 20:00:00\n");
    EXPECT_EQ(silentRun(sqlStopped), 1);

    const std::vector<platform::OffsiteSnapshot> kept = store()->snapshots("KOVRA1");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(platform::offsiteErrorCount(kept[0]), 0);
    EXPECT_GT(platform::offsiteErrorCount(kept[1]), 0);
    const std::vector<std::string> retention =
        linesWith(logText("Ravenhold_Log_081203_20_00_00.TXT"), "    Off-site retention: ");
    ASSERT_EQ(retention.size(), 1u);
    EXPECT_TRUE(contains(retention[0], "kept 2 snapshot(s) (newest without errors: " + kept[0].shortId +
                                           ", 1 with errors), removed 1: "))
        << retention[0];
}

TEST_F(OffsiteCopyTest, FailuresAreErrorLinesAndTheBackupStays) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reason;
    };
    // The cases share one fixture and their order matters. The repository and password are reset
    // after each, but settings added to machine.ini stay, so the two cases that add some come
    // last.
    const Case cases[] = {
        {"wrong password",
         [this] {
             store()->init();
             writeSecret("not the password");
         },
         "Off-site copy failed: restic: wrong password"},
        {"no repository there", [] {}, "Off-site copy failed: restic: "},
        {"repository locked: restic's lines naming the holder",
         [this] {
             // A shell script takes restic's place and writes two lines to its error output; the
             // expected reason shows them joined by a semicolon. It needs the execute permission
             // set below to be started.
             testing_support::writeHostFile(
                 temp_.dir() / "locked-restic",
                 "#!/bin/sh\necho 'unable to create lock in backend: repository is "
                 "already locked exclusively by PID 4242 on vault by backup' >&2\n"
                 "echo 'the `unlock` command can be used to remove stale locks' >&2\n"
                 "exit 1\n");
             fs::permissions(temp_.dir() / "locked-restic", fs::perms::owner_all);
             addSettings("[offsite]\nrestic=./locked-restic\n");
         },
         "Off-site copy failed: restic: unable to create lock in backend: repository is already locked "
         "exclusively by PID 4242 on vault by backup; the `unlock` command"},
        {"settings not valid", [this] { addSettings("[offsite]\nkeep_daily=seven\n"); },
         "[offsite] keep_daily"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Events pile up over the cases, so only those added after this count may prove that this
        // case was reported.
        const std::size_t eventsBefore = events().size();
        EXPECT_EQ(silentRun(), 1);
        const std::string log = logText();
        const std::vector<std::string> errors = linesWith(log, "(error)");
        // Each case runs at the same clock time and so under the same log name; a single error
        // line also shows that the log was started afresh.
        ASSERT_EQ(errors.size(), 1u) << log;
        EXPECT_TRUE(contains(errors[0], c.reason)) << errors[0];
        EXPECT_FALSE(contains(log, "not the password"));
        EXPECT_TRUE(linesWith(log, "Off-site copy: snapshot").empty());
        // The backup itself is not undone.
        EXPECT_TRUE(fs::exists(onD("Backup/BackedUpVersionInfo.txt")));
        EXPECT_TRUE(fs::exists(onD("Backup/Stream Files/greeting.wav")));
        // Event 3 of the silent run names the failure.
        bool reported = false;
        const std::vector<platform::EventEntry> all = events();
        for (std::size_t i = eventsBefore; i < all.size(); ++i) {
            reported = reported || (all[i].event == 3 && !all[i].strings.empty() &&
                                    contains(all[i].strings[0], c.reason));
        }
        EXPECT_TRUE(reported);
        // The next case needs this: "no repository there" relies on the first case's repository
        // being gone.
        fs::remove_all(temp_.dir() / "offsite-repo");
        writeSecret(kPassword);
    }
}

class WithoutOffsiteTest : public OffsiteCopyTest {
protected:
    WithoutOffsiteTest() : OffsiteCopyTest("") {}
};

TEST_F(WithoutOffsiteTest, NothingHappens) {
    // The plan holds no fault and serves only to count the processes started. The program is ended
    // while the counting is still on, so that a process started on its way out would show as well.
    testing_support::FaultPlan plan;
    {
        testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Processes);
        EXPECT_EQ(silentRun(), 0);
        program_.reset();
    }
    EXPECT_EQ(plan.count("startHost"), 0u);
    EXPECT_FALSE(contains(logText(), "Off-site"));
}

} // namespace

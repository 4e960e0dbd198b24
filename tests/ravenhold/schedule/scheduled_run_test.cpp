// A scheduled backup from end to end: the backup task made in the scheduler window and enabled in
// its property sheet, the machine's clock the next day a minute past its trigger time, the task runner
// shipped beside the program called as cron calls it. The run is the real Ravenhold.exe on a bare host (whose
// missing files end it with exit code 1).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ravenhold/schedule/frm_schedule.h"
#include "tests/ravenhold/program_fixture.h"

namespace {

using namespace ravenhold;
namespace fs = std::filesystem;
using ravenhold_test::ProgramFixture;

constexpr const char* kTaskName = "Kovra Disaster Recovery Backup";

class ScheduledRun : public ProgramFixture {
protected:
    void SetUp() override {
        // The program folder as the build ships it.
        for (const auto& entry : fs::directory_iterator(RH_PROGRAM_DIR)) {
            if (entry.is_regular_file()) {
                fs::copy_file(entry.path(), programHost_ / entry.path().filename(),
                              fs::copy_options::overwrite_existing);
            }
        }
        // A running host server of a supported version, 4.0(4.291), and the saved target.
        setDword("Software\\Tarnwick", "Version Number", 0x00040000);
        setDword("Software\\Tarnwick", "Build Number", 0x00040123);
        setString(kSettingsKey, "BackupTargetPath", "D:\\Backup\\");
        fs::create_directories(onD("Backup"));
    }

    // Sets the machine's clock (machine.ini [clock] fixed) for the programs started from now on.
    void setClock(const std::string& localTime) {
        std::string ini = temp_.readFile("machine.ini");
        const auto at = ini.find("fixed = ");
        ASSERT_NE(at, std::string::npos);
        ini.replace(at + 8, ini.find('\n', at) - at - 8, localTime);
        temp_.writeFile("machine.ini", ini);
    }

    // The task runner as cron starts it; its exit code.
    int runTaskRunner() {
        const fs::path output = temp_.dir() / "task-runner.out";
        const std::string command = "RAVENHOLD_MACHINE='" + temp_.dir().string() + "' timeout 300 '" +
                                    (programHost_ / "task-runner").string() + "' >> '" + output.string() +
                                    "' 2>&1";
        const int status = std::system(command.c_str());
        runnerOutput_ = testing_support::readHostFile(output);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::size_t logCount() const {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(onD("Backup/logs"), ec), end; !ec && it != end; ++it) {
            ++n;
        }
        return n;
    }

    std::string runnerOutput_;
};

TEST_F(ScheduledRun, TheEnabledBackupTaskRunsOnceWhenDue) {
    start();
    window().txtTargetPath.setText("D:\\Backup\\");
    {
        frmSchedule schedule(*program_);
        // The administrator enables the task in its property sheet, keeping its daily trigger.
        schedule.ShowProperties = [this](const std::string& name) {
            machine_->scheduler().modify(name, [](platform::ScheduledTask& task) { task.flags = 0; });
        };
        schedule.Form_Load();
        schedule.Form_Activate();
        ui_.inputAnswers = {std::string(kTaskName)};
        schedule.cmdNew.click();
    }
    program_.reset();
    const platform::ScheduledTask created = machine_->scheduler().task(kTaskName);
    ASSERT_FALSE(created.disabled());
    ASSERT_EQ(created.triggers.size(), 1u);
    EXPECT_EQ(created.triggers[0].startHour, 15);
    EXPECT_EQ(created.triggers[0].startMinute, 45);

    // Made and enabled at 15:45:07, after its first trigger time 15:45: that one is not caught up,
    // its next run time is tomorrow, as the window showed.
    EXPECT_EQ(platform::nextRunTime(created, *created.changedTime),
              (platform::TaskTime{2008, 12, 4, 15, 45, 0}));
    setClock("2008-12-03 15:46:07");
    ASSERT_EQ(runTaskRunner(), 0) << runnerOutput_;
    EXPECT_EQ(logCount(), 0u) << runnerOutput_;

    // Before its time nothing runs.
    setClock("2008-12-04 15:44:30");
    ASSERT_EQ(runTaskRunner(), 0) << runnerOutput_;
    EXPECT_EQ(logCount(), 0u);

    setClock("2008-12-04 15:46:07");
    ASSERT_EQ(runTaskRunner(), 0) << runnerOutput_;
    EXPECT_TRUE(fs::exists(onD("Backup/logs/Ravenhold_Log_081204_15_46_07.TXT"))) << runnerOutput_;
    EXPECT_TRUE(fs::exists(onD("Backup/BackedUpVersionInfo.txt")));
    const auto entries = events();
    ASSERT_GE(entries.size(), 2u) << runnerOutput_;
    EXPECT_EQ(entries.front().event, 1u);
    EXPECT_EQ(entries.back().event, 2u);

    const platform::TaskStatus status = machine_->scheduler().task(kTaskName).status;
    EXPECT_EQ(status.lastRunTime, (platform::TaskTime{2008, 12, 4, 15, 46, 7}));
    EXPECT_EQ(status.lastTriggerTime, (platform::TaskTime{2008, 12, 4, 15, 45, 0}));
    EXPECT_EQ(status.outcome, platform::RunOutcome::Ended);
    EXPECT_EQ(status.exitCode, 1); // the bare host's missing files

    // Called again in the same minute: nothing starts.
    ASSERT_EQ(runTaskRunner(), 0) << runnerOutput_;
    EXPECT_EQ(logCount(), 1u);
    EXPECT_EQ(events().size(), entries.size());
    EXPECT_EQ(machine_->scheduler().task(kTaskName).status, status);
}

// A task file the runner cannot read is named at every call, whatever the letter case of its
// extension, and the runner says so in its exit code.
TEST_F(ScheduledRun, TheRunnerNamesADamagedTaskFileOfAnyExtensionCase) {
    for (const char* file : {"tasks/Nightly.task", "tasks/Nightly.TASK"}) {
        fs::remove_all(temp_.dir() / "tasks");
        temp_.writeFile(file, "[Task]\nFlags = many\n");
        const std::string name = fs::path(file).filename().string();
        EXPECT_EQ(runTaskRunner(), 1) << runnerOutput_;
        EXPECT_NE(runnerOutput_.find("cannot be read, its task does not run: " + name +
                                     ", line 2: Flags is not a number: many"),
                  std::string::npos)
            << runnerOutput_;
        fs::remove(temp_.dir() / "task-runner.out");
    }
}

} // namespace

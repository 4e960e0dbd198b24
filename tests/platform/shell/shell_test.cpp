// The shell opens web addresses with the machine's browser and paths with its explorer, started
// through the process layer and not waited for.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/process/processes.h"
#include "platform/shell/shell.h"
#include "platform/system/json.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
// Lets the shell start a recorder program in place of the real browser and explorer, then checks
// the command lines it was given. The fixture's machine configuration maps both program names to
// the recorder, and RECORD_FILE names the file in which its records are looked for, one JSON value
// per line. Because opening does not wait for the started program, a test calls open first and
// then polls for the record. The address test at the end needs no machine and checks the scheme
// rule alone.
const fs::path kRecorder = RH_RECORD_PROGRAM;

// The members are initialised in the order they are declared, and the later ones read the earlier:
// config_ and recordFile_ need machine_, and paths_ needs config_. Reordering them would break the
// constructor.
class ShellTest : public ::testing::Test {
protected:
    // The shell gets a callback that looks up processes_ when it is called. The callback captures
    // this, so it depends on the fixture staying alive as long as the shell.
    ShellTest()
        : machine_("[programs]\nbrowser=" + kRecorder.string() + "\nexplorer=" + kRecorder.string() + "\n"),
          config_(machine_.config()), paths_(config_, machine_.driveC()),
          processes_(platform::makePosixProcesses(paths_)),
          shell_(platform::makeProcessShell([this]() -> platform::Processes& { return *processes_; })),
          recordFile_(machine_.dir() / "records.jsonl"), env_("RECORD_FILE", recordFile_.string()) {}

    // The records once there are `count` (the shell does not wait), or what there is after 10 s.
    std::vector<platform::json::Value> records(std::size_t count) const {
        std::vector<platform::json::Value> out;
        // 200 rounds with a sleep of 50 ms make up the 10 s limit.
        for (int i = 0; i < 200; ++i) {
            // Each round reads the file from its start, so what the previous round collected must
            // go or records would be counted twice.
            out.clear();
            std::ifstream in(recordFile_);
            for (std::string line; std::getline(in, line);) {
                // A line that is only partly written does not parse and is skipped; a later round
                // reads it whole. A file that does not exist yet just gives no lines.
                if (auto v = platform::json::parse(line)) {
                    out.push_back(std::move(*v));
                }
            }
            if (out.size() >= count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return out;
    }

    testing_support::TempMachine machine_;
    platform::MachineConfig config_;
    platform::Paths paths_;
    std::unique_ptr<platform::Processes> processes_;
    std::unique_ptr<platform::Shell> shell_;
    fs::path recordFile_;
    testing_support::ScopedEnv env_;
};

TEST_F(ShellTest, WebAddressGoesToTheBrowserAsOneArgument) {
    // The space in the query is deliberate: splitting the command line at blanks would turn the
    // address into two arguments.
    shell_->open("https://tools.example/Applications/Kovra/PELX/PELX.html?a b", "C:\\", 0);
    const auto r = records(1);
    ASSERT_EQ(r.size(), 1u);
    std::vector<std::string> argv;
    for (const auto& a : r[0].find("argv")->items) {
        argv.push_back(a.text);
    }
    EXPECT_EQ(argv, (std::vector<std::string>{
                        "browser", "https://tools.example/Applications/Kovra/PELX/PELX.html?a b"}));
    // The directory arrives in its Windows spelling, not as a host path.
    EXPECT_EQ(r[0].find("currentDirectory")->text, "C:\\");
    EXPECT_EQ(r[0].find("windowStyle")->text, "0");
}

TEST_F(ShellTest, PathGoesToTheExplorerAndEmptyIsRefused) {
    shell_->open("C:\\Backup\\logs", "", 1);
    const auto r = records(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].find("argv")->items.at(0).text, "explorer");
    EXPECT_EQ(r[0].find("argv")->items.at(1).text, "C:\\Backup\\logs");

    try {
        // A blank target counts as empty. The call must throw, and reaching the next line is
        // itself the failure.
        shell_->open(" ", "", 1);
        ADD_FAILURE() << "an empty target was opened";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), platform::kInvalidProcedureCall);
    }
}

TEST(WebAddress, SchemesAreHttpAndHttpsInAnyCase) {
    EXPECT_TRUE(platform::isWebAddress("http://x"));
    EXPECT_TRUE(platform::isWebAddress("HTTPS://x/y"));
    EXPECT_FALSE(platform::isWebAddress("file:///etc"));
    // The scheme has to stand at the start; finding it later in a path is not enough.
    EXPECT_FALSE(platform::isWebAddress("C:\\http://"));
    EXPECT_FALSE(platform::isWebAddress("http:/x"));
}

} // namespace

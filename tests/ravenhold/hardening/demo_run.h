#pragma once
// Unattended runs of the demo machine inside the test process, with the fault injector over the
// machine's facilities. The demo machine is laid out once per test program and backed up once a
// day earlier than the runs under test, so that every run finds a previous backup in its target;
// each run works on its own copy of that machine.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/system.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_machine.h"

namespace hardening {

// The demo machine with its previous backup: laid out on first use, removed when the program ends.
class DemoTemplate {
public:
    static const DemoTemplate& get();

    const std::filesystem::path& dir() const { return dir_; }
    // A copy of the machine in `to` (which must not exist). Large files of the program folder,
    // which no run changes, are linked instead of copied.
    void copyTo(const std::filesystem::path& to) const;

private:
    DemoTemplate();
    testing_support::TempDir temp_;
    std::filesystem::path dir_;
};

// The program folder's host folder inside a machine.
std::filesystem::path programFolder(const std::filesystem::path& machineDir);
// The backup target's host folder inside a demo machine.
std::filesystem::path targetFolder(const std::filesystem::path& machineDir);

struct RunOutcome {
    std::optional<int> exitCode; // nullopt: the program did not end
    std::string escaped;         // what escaped from the program (a crash of the run), if anything
    int logErrorCount = 0;
    std::string logText;                      // the run's own log, as the file holds it
    std::vector<platform::EventEntry> events; // entries this run added to the application event log
    std::vector<testing_support::Call> calls; // every operation of the run, in order
    // Index (in calls) of the first operation of the backup itself, after start-up; unset when
    // the backup did not begin.
    std::optional<std::size_t> backupStart;
    // Index of the first operation made while the backup log was open, and of the log's closing;
    // unset when it never was opened or closed.
    std::optional<std::size_t> logOpen;
    std::optional<std::size_t> logClosed;
    std::string logFileName; // the log's Windows path
};

// "Ravenhold.exe /Silent skipvorn" on the machine in `machineDir`, in-process, with the plan's faults.
RunOutcome runSilent(const std::filesystem::path& machineDir, testing_support::FaultPlan& plan,
                     const std::string& arguments = "/Silent skipvorn");

// Every value of a hive as "key\name" -> type and bytes in hexadecimal. Raises when the hive does
// not parse.
std::map<std::string, std::string> hiveValues(const std::filesystem::path& machineDir);

// Every file below a folder (relative path with "/" -> contents); empty for a missing folder.
std::map<std::string, std::string> filesBelow(const std::filesystem::path& folder);

} // namespace hardening

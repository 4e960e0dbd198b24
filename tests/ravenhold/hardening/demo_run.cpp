/*
 * Prepares a demo machine once, gives out copies of it, and runs the silent backup on such a copy
 * inside the test process while a fault plan records the calls. The template already holds one
 * finished backup, made by the same runSilent that the tests use, and its clock is then moved on a
 * day. A test copies the template, runs the copy, and can compare hiveValues and filesBelow from
 * before and after. RunOutcome carries the rest: how the run ended, its calls, its new events and
 * its log.
 */
#include "tests/ravenhold/hardening/demo_run.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/core/machine_config.h"
#include "platform/core/text.h"
#include "platform/machine.h"
#include "platform/registry/registry.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/program.h"
#include "ravenhold/ui/headless_ui.h"
#include "tests/support/program_harness.h"
#include "tools/provision/demo_host.h"

namespace hardening {

namespace fs = std::filesystem;
using testing_support::FaultPlan;

namespace {

// The machine's clock stands still: the previous backup is made a day before the runs under test,
// so that the runs' logs do not replace its log.
constexpr const char* kPreviousRunTime = "2026-03-02 22:10:00";
constexpr const char* kRunTime = "2026-03-03 22:10:00";

// Everything from an earlier clock section to the end of the file is dropped before the new one is
// appended, so that section has to be the last. The template's constructor relies on this when it
// sets the clock a second time.
void setClock(const fs::path& machineDir, const char* time) {
    const fs::path ini = machineDir / "machine.ini";
    std::string text = testing_support::readHostFile(ini);
    const std::string section = "\n[clock]\nfixed = ";
    if (const auto at = text.find(section); at != std::string::npos) {
        text.erase(at);
    }
    testing_support::writeHostFile(ini, text + section + time + "\n");
}

// The port of an unattended run, noting where the backup begins: it shows the busy pointer first.
class WatchedUi : public ravenhold::ui::HeadlessUi {
public:
    WatchedUi(platform::EventLog& eventLog, FaultPlan& plan, RunOutcome& out)
        : HeadlessUi(eventLog, ravenhold::kProgramName), plan_(plan), out_(out) {}
    void setBusy(bool busy) override {
        // Only the first busy pointer marks the start. The number of calls recorded so far is also
        // the index of the first call that belongs to the backup.
        if (busy && !out_.backupStart) {
            out_.backupStart = plan_.calls().size();
        }
        HeadlessUi::setBusy(busy);
    }

private:
    FaultPlan& plan_;
    RunOutcome& out_;
};

// Flattens the tree below key into one map, so two hives can be compared with ==. A value of type
// 3 with the bytes 0a ff becomes "3:0aff". A key without values leaves no entry.
void walkHive(platform::Registry& r, const std::string& key, std::map<std::string, std::string>& out) {
    for (const auto& v : r.values(key)) {
        std::string bytes = std::to_string(v.type) + ":";
        for (std::uint8_t b : v.data) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            bytes += hex;
        }
        out[key + "\\" + v.name] = bytes;
    }
    for (const auto& sub : r.subKeys(key)) {
        // The root is the empty key, so its subkeys must not get a leading backslash.
        walkHive(r, key.empty() ? sub : key + "\\" + sub, out);
    }
}

} // namespace

fs::path programFolder(const fs::path& machineDir) {
    return machineDir / "drive_c" / "Program Files" / "Tarnwick" / "Ravenhold";
}

fs::path targetFolder(const fs::path& machineDir) {
    return machineDir / "drive_d" / "KovraBackup";
}

// The template is built on the first call and shared from then on. If building it throws, the next
// call tries again.
const DemoTemplate& DemoTemplate::get() {
    static const DemoTemplate demo;
    return demo;
}

DemoTemplate::DemoTemplate() : dir_(temp_.path() / "demo") {
    provision::provisionDemoMachine({dir_, RH_PROGRAM_DIR});
    setClock(dir_, kPreviousRunTime);
    FaultPlan plan;
    const RunOutcome previous = runSilent(dir_, plan);
    // exitCode is set only where runSilent catches ProgramEnded, so a run that merely returned is
    // refused here as well.
    if (!previous.exitCode || !previous.escaped.empty()) {
        throw std::runtime_error("the demo machine's first backup did not end: " + previous.escaped);
    }
    // A file of the administrator's own beside the backup: no run has any business with it.
    testing_support::writeHostFile(targetFolder(dir_) / "Restore notes.txt", "Restore KovraDB first.\r\n");
    setClock(dir_, kRunTime);
}

// Expects a target without these entries, since copying onto an existing file throws. A folder is
// visited before its contents, so each parent exists in time.
void DemoTemplate::copyTo(const fs::path& to) const {
    const fs::path programs = programFolder(dir_);
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(dir_); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& from = it->path();
        const fs::path dest = to / from.lexically_relative(dir_);
        // Links are tested first because is_directory follows them and would turn a link to a
        // folder into a real folder.
        if (it->is_symlink()) {
            fs::copy_symlink(from, dest);
        } else if (it->is_directory()) {
            fs::create_directory(dest, from);
        } else if (from.parent_path() == programs && it->file_size() > (1u << 20)) {
            // Files over 1 MiB directly in the program folder are shared with the template to save
            // copying. Writing to one in place would change the template and the other copies, and
            // both folders must be on the same file system.
            fs::create_hard_link(from, dest);
        } else {
            fs::copy_file(from, dest);
            // A copy of the machine keeps its files' times: a mail store's message times are the
            // messages' delivery times, which the mailbox export writes.
            fs::last_write_time(dest, it->last_write_time());
        }
    }
}

RunOutcome runSilent(const fs::path& machineDir, FaultPlan& plan, const std::string& arguments) {
    RunOutcome out;
    std::unique_ptr<platform::Machine> machine =
        platform::Machine::open(machineDir, programFolder(machineDir));
    const std::size_t eventsBefore = machine->eventLog().entries().size();
    {
        testing_support::ScopedFaults faults(*machine, plan);
        WatchedUi ui(machine->eventLog(), plan, out);
        // This stands outside the try, so a failure to start reaches the caller as an exception
        // instead of ending up in escaped.
        std::unique_ptr<ravenhold::Program> program = testing_support::startProgram(*machine, ui, arguments);
        try {
            program->mainWindow().Form_Load();
            // Reached only if Form_Load returns. Either call may end the program, which arrives as
            // ProgramEnded.
            program->mainWindow().ExitProgram();
        } catch (const ravenhold::ProgramEnded& end) {
            out.exitCode = end.exitCode;
        } catch (const std::exception& e) {
            out.escaped = e.what();
        } catch (...) {
            out.escaped = "an exception of unknown type";
        }
        out.logErrorCount = program->log().LogErrorCount();
        out.logFileName = program->log().LogFileName();
        // The log is read before this, while the program still exists. Calls made during its
        // destruction are in the plan by the time it is copied below.
        program.reset();
    }
    out.calls = plan.calls();
    for (std::size_t i = 0; i < out.calls.size(); ++i) {
        if (out.logFileName.empty() || !platform::equalsNoCase(out.calls[i].path, out.logFileName)) {
            continue;
        }
        // logOpen is the index after the first open and logClosed that of the last close. With an
        // open at 12 and closes at 15 and 40, they are 13 and 40.
        if (out.calls[i].operation == "open" && !out.logOpen) {
            out.logOpen = i + 1;
        } else if (out.calls[i].operation == "close") {
            out.logClosed = i;
        }
    }
    const auto entries = machine->eventLog().entries();
    // Keeps only the events this run added: with 5 before and 8 now, the last 3. The min keeps the
    // start within range if the log has become shorter.
    out.events.assign(entries.begin() + static_cast<std::ptrdiff_t>(std::min(eventsBefore, entries.size())),
                      entries.end());
    if (!out.logFileName.empty()) {
        try {
            out.logText = testing_support::readHostFile(machine->paths().toHost(out.logFileName));
        } catch (const std::exception&) {
            // A log path that does not map to the host: no log to read.
        }
    }
    return out;
}

std::map<std::string, std::string> hiveValues(const fs::path& machineDir) {
    // The hive is loaded afresh from the folder, so the result shows what was stored there, not
    // the state of a running machine.
    auto registry = platform::makeHiveRegistry(platform::MachineConfig::load(machineDir));
    std::map<std::string, std::string> out;
    walkHive(*registry, "", out);
    return out;
}

std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // A missing folder counts as an empty one; the error code keeps the check from throwing.
    if (!fs::is_directory(folder, ec)) {
        return out;
    }
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) {
            // Keys are relative with forward slashes, so the same file has the same key in every
            // copy of the machine.
            out[it->path().lexically_relative(folder).generic_string()] =
                testing_support::readHostFile(it->path());
        }
    }
    return out;
}

} // namespace hardening

#pragma once
// A Kovra host server on a temporary machine, and a backup run that has reached its capture steps:
// the program over the machine (clock fixed at 3 December 2008, 15:45:07; "regedit" is the built
// registry editor), the target D:\Backup\ in the main window, the log started. Tests call single
// steps through run() and read the step lines from the log.
//
// The host (layHost): root path C:\Kovra\ with Support\Routing.rul, "Stream Files" and
// Localize\DefaultConfiguration; switch files in C:\Kovra\Switch\ named by the three switch keys;
// two "*.TWD" files; the telephony branch; the event-monitoring service under
// %Brayfield%\EMS\bin\ with its database in C:\Kovra\EMS\database.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/program.h"
#include "ravenhold/ui/scripted_ui.h"
#include "tests/support/temp_machine.h"

namespace capture_test {

inline constexpr const char* kTarget = "D:\\Backup\\";

class CaptureFixture : public ::testing::Test {
protected:
    explicit CaptureFixture(const std::string& extraIni = "");
    ~CaptureFixture() override;

    // The host server's registry values and files described above.
    void layHost();
    // The demo databases KovraDB and ReportDB in the machine.
    void layDatabases();

    // The program with the window's target (and two-hop and ReportDB choices), the log started,
    // and the run's context over it. Made afresh on every call.
    ravenhold::RunContext& run();
    // Only the program, with the window's choices (no log, no run context).
    ravenhold::Program& startProgram();
    // The run behind "Backup Now" of a session whose start-up has run, with the program's own step
    // table and the target typed as D:\Backup; an interactive run's closing box is answered with
    // Cancel. The exit code when the run ended the program.
    std::optional<int> wholeRun(bool silent = false);

    ravenhold::Program& program() { return *program_; }
    ravenhold::frmMain& window() { return program_->mainWindow(); }

    // Registry and host files.
    void setString(const std::string& key, const std::string& name, const std::string& value);
    void deleteKey(const std::string& key);
    std::filesystem::path onC(const std::string& relative) const;
    std::filesystem::path onD(const std::string& relative) const;
    std::filesystem::path target(const std::string& relative = "") const { return onD("Backup/" + relative); }
    static void write(const std::filesystem::path& file, const std::string& bytes = "x");
    static void makeReadOnly(const std::filesystem::path& file);

    // The lines written since the log header, without their time stamps, as the log holds them.
    std::vector<std::string> stepLines() const;
    int errorCount() const;

    // The run's window choices used by run().
    bool twoHop = false;
    std::string localPath;
    bool includeReports = false;

    testing_support::TempMachine temp_;
    std::unique_ptr<platform::Machine> machine_;
    ravenhold::ui::ScriptedUi ui_;
    std::unique_ptr<ravenhold::Program> program_;
    std::unique_ptr<ravenhold::RunContext> run_;
};

// The error line of the run's failure rule.
std::string failureLine(const std::string& description, long number);

// Every key and value of a registry branch, for comparing two registries: one line per key
// ("[key]", its path relative to the branch; subkeys in name order) and per value
// ("name=type:hex data", in the key's order).
std::vector<std::string> branchDump(platform::Registry& registry, const std::string& branch);

// Rows of every table of a SQLite database, in rowid order, one text per row.
std::vector<std::string> databaseDump(const std::filesystem::path& sqliteFile);
// "ok" when PRAGMA integrity_check finds nothing wrong.
std::string integrityCheck(const std::filesystem::path& sqliteFile);

} // namespace capture_test

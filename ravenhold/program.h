#pragma once
// The running program: the object every part of the program is handed (its header knows no
// window, so start-up and the backup run may use it; its construction, which makes the main window,
// is the top of the program). It holds the machine it works on, the user-interface port, its command line,
// the process-wide state that start-up sets (SilentMode, AppFolderReadOnly, LocalHostVersion, BackEndType),
// the program-wide modules (registry layer, language, backup log, workstation information, the host database
// server, the certificate store) and the main window. One instance per process; tests make one per case over
// a temporary machine.
//
// The program ends only through the main window's ExitProgram, which ends the process through the
// exit hook given here: the executable ends the process at once, tests throw ProgramEnded.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hostserver/event_log_writer.h"
#include "platform/machine.h"
#include "platform/sql/sql_server.h"
#include "ravenhold/startup/host_version.h"
#include "ravenhold/startup/registry/registry_api.h"
#include "ravenhold/ui/ui_port.h"
#include "ravenhold/ui/window_list.h"

namespace platform {
class RunLock;
}

namespace ravenhold {

class Localisation;
class BackupLog;
class CertificateStuff;
class WSInfo;
class MainForm;
class frmMain;

// The program's name: the title of its message boxes and the source of its event-log entries; also
// the file name (without extension) the program ships under.
inline constexpr const char* kProgramName = "Ravenhold";

// Exit codes, read by schedulers and monitoring.
enum ExitCode : int {
    kExitRunClean = 0,      // the run finished without an error line (or an interactive session ended)
    kExitRunWithErrors = 1, // the run finished with error lines
    kExitRefused = 2,       // refused, or could not start
};

// Thrown by the exit hook of tests to end "the process" at the point where it would end. Not a
// std::exception, so no guard of the program takes it for a failure.
struct ProgramEnded {
    int exitCode;
};

// Ends the process with the code. Must not return.
using ExitHook = std::function<void(int exitCode)>;

class Program {
public:
    // `arguments` is the command-line text after the program's own name. `exeName` is the program
    // file's name without its extension (App.EXEName): it starts the log names, heads the log and
    // names the language files; empty means the name the program ships under.
    Program(platform::Machine& machine, ui::UiPort& ui, std::string arguments, ExitHook exitHook,
            std::string exeName = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    platform::Machine& machine() { return machine_; }
    ui::UiPort& ui() { return ui_; }

    // Command$: the argument text, and whether it holds a switch (see command_line.h).
    const std::string& CommandLine() const { return arguments_; }
    // App.EXEName: the program file's name without its extension.
    const std::string& ExeName() const { return exeName_; }
    bool CommandLineHas(std::string_view switchText) const;

    // --- Process-wide state -------------------------------------------------------------------
    bool SilentMode = false;        // set once by start-up from the switch "Silent"
    bool AppFolderReadOnly = false; // the program runs from read-only media
    HostVersion LocalHostVersion;   // read at start-up
    std::int16_t BackEndType = 0;   // 0 Exchange 5.5, 1 Exchange 2000/2003, 2 Domino

    // IsHostVersionAtLeast against LocalHostVersion.
    bool IsHostVersionAtLeast(std::int16_t major, std::int16_t minor, std::int16_t rev,
                              std::int16_t build) const;

    // --- Modules ----------------------------------------------------------------------------------
    RegistryAPI& registry() { return *registry_; }
    Localisation& localisation() { return *localisation_; }
    BackupLog& log() { return *log_; }
    // Created and filled on first use.
    WSInfo& wsInfo();
    // The certificate module with the store it keeps open; created on first use.
    CertificateStuff& certificates();
    // The machine's SQL Server (the host database); tests may put another in its place.
    platform::sql::SqlServer& sqlServer();
    void setSqlServer(std::unique_ptr<platform::sql::SqlServer> server);
    frmMain& mainWindow() { return *mainWindow_; }
    // The loaded windows (the main window first, for the program's whole life), each with its caption
    // routine; a window that loads adds itself, and removes itself when it unloads.
    ui::WindowList& windows() { return windows_; }
    // The main window as start-up and its checks see it.
    MainForm& mainForm();
    // Ends the program through the main window (closes the log, saves the options once loaded).
    [[noreturn]] void ExitProgram();
    // The event-reporting component the main window holds.
    platform::EventLogWriter& eventLogWriter();

    // The Windows name of the program's folder.
    std::string programFolder() const;

    // App.LogEvent: one entry in the application event log under the program's name (event 0),
    // used where the program reports to the event log without its event-reporting component. A log
    // that cannot be written raises platform::Error.
    void LogEvent(std::string_view text, platform::EventType type = platform::EventType::Error);

    // --- What the main window lends to start-up ---------------------------------------------------------
    // LaunchVersionScript with the home-page address and the tool's title (end of an interactive
    // start-up).
    std::function<void()> launchVersionScript;

    // --- How the process ends -----------------------------------------------------------------------
    // Start-up reached its end (the window would now be shown, or the silent run starts).
    void markStartupComplete() { startupComplete_ = true; }
    bool startupComplete() const { return startupComplete_; }
    // A backup run reached its end; `withErrors` when it met failures.
    void markRunFinished(bool withErrors) { runResult_ = withErrors ? kExitRunWithErrors : kExitRunClean; }
    // The code the process ends with now: the result of a finished run; otherwise 2 for a silent
    // start (nothing was backed up) or an end before start-up was complete, else 0.
    int exitCode() const;
    // Ends the process through the exit hook (ExitProgram's last step), after giving up the run lock.
    [[noreturn]] void EndProcess(int exitCode);
    // The machine's run lock while the backup run holds it. The process may end through an exit
    // hook that runs no destructor, so EndProcess gives the lock up and clears its record first.
    void holdRunLock(std::unique_ptr<platform::RunLock> lock);
    void releaseRunLock();

private:
    platform::Machine& machine_;
    ui::UiPort& ui_;
    std::string arguments_;
    ExitHook exitHook_;
    std::string exeName_;

    std::unique_ptr<RegistryAPI> registry_;
    std::unique_ptr<Localisation> localisation_;
    std::unique_ptr<BackupLog> log_;
    std::unique_ptr<WSInfo> wsInfo_;
    std::unique_ptr<CertificateStuff> certificates_;
    // Before the windows, so that the list outlives every window that may leave it.
    ui::WindowList windows_;
    std::unique_ptr<frmMain> mainWindow_;

    bool startupComplete_ = false;
    std::optional<int> runResult_;
    std::unique_ptr<platform::RunLock> runLock_;
};

} // namespace ravenhold

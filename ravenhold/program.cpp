/*
 * Builds the program's modules in dependency order, hands them out and decides how the process
 * ends. The registry layer, language, backup log and main window are made at construction, while
 * workstation information and the certificate store wait for their first use. The log reaches back
 * through a callback for facts that belong to the main window and to start-up. Ending runs from
 * ExitProgram through the main window to EndProcess, with exitCode working out the code from the
 * recorded state.
 */
#include "ravenhold/program.h"

#include <cstdlib>

#include "platform/core/error.h"
#include "platform/system/run_lock.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/certificates/cert_stuff.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/startup/command_line.h"
#include "ravenhold/startup/ws_info.h"

namespace ravenhold {

Program::Program(platform::Machine& machine, ui::UiPort& ui, std::string arguments, ExitHook exitHook,
                 std::string exeName)
    : machine_(machine), ui_(ui), arguments_(std::move(arguments)), exitHook_(std::move(exitHook)),
      exeName_(exeName.empty() ? std::string(kProgramName) : std::move(exeName)) {
    registry_ = std::make_unique<RegistryAPI>(machine_.registry(), machine_.codePage());
    localisation_ = std::make_unique<Localisation>(machine_, ui_, exeName_);
    // The log is made before the main window it asks for options, so it gets a callback instead of
    // values. The callback dereferences mainWindow_ and must not run until the constructor has set
    // that pointer; each call then sees the current options and host version.
    log_ = std::make_unique<BackupLog>(
        machine_, ui_,
        [this] {
            LogContext context;
            const BackupOptions options = mainWindow_->backupOptions();
            context.targetPath = options.BackupTargetPath;
            context.useTwoHop = options.UseTwoHopMethod;
            context.localBackupPath = options.LocalBackupPath;
            context.localHostVersion = LocalHostVersion.Text;
            context.domain = wsInfo().Domain();
            context.userName = wsInfo().UserName();
            context.backEndType = BackEndType;
            return context;
        },
        exeName_);
    mainWindow_ = std::make_unique<frmMain>(*this);
    windows_.loaded(*mainWindow_, [this] { mainWindow_->frmMain_Auto_Init(); });
    // A callback rather than a copy, so that windows which load or unload later are taken into
    // account.
    localisation_->setLoadedForms([this] { return windows_.forms(); });
}

// Defined here because the header only forward-declares several types held by unique_ptr, and
// destroying them needs their full definitions.
Program::~Program() = default;

MainForm& Program::mainForm() {
    return *mainWindow_;
}

void Program::ExitProgram() {
    mainWindow_->ExitProgram();
}

platform::EventLogWriter& Program::eventLogWriter() {
    return mainWindow_->eventLogWriter();
}

bool Program::CommandLineHas(std::string_view switchText) const {
    return ravenhold::CommandLineHas(arguments_, switchText);
}

bool Program::IsHostVersionAtLeast(std::int16_t major, std::int16_t minor, std::int16_t rev,
                                   std::int16_t build) const {
    return ravenhold::IsHostVersionAtLeast(LocalHostVersion, major, minor, rev, build);
}

WSInfo& Program::wsInfo() {
    if (!wsInfo_) {
        wsInfo_ = std::make_unique<WSInfo>(machine_.workstation());
    }
    return *wsInfo_;
}

CertificateStuff& Program::certificates() {
    if (!certificates_) {
        certificates_ = std::make_unique<CertificateStuff>(machine_, *log_);
    }
    return *certificates_;
}

platform::sql::SqlServer& Program::sqlServer() {
    return machine_.sqlServer();
}

void Program::setSqlServer(std::unique_ptr<platform::sql::SqlServer> server) {
    machine_.replaceSqlServer(std::move(server));
}

std::string Program::programFolder() const {
    return machine_.paths().programFolder();
}

void Program::LogEvent(std::string_view text, platform::EventType type) {
    machine_.eventLog().report(kProgramName, type, 0, {std::string(text)});
}

// A finished run decides first, even in silent mode: one with error lines gives 1. Without a
// result, a silent start gives 2 because nothing was backed up, and so does an end before start-up
// was complete; an interactive session closed after start-up gives 0.
int Program::exitCode() const {
    if (runResult_) {
        return *runResult_;
    }
    if (SilentMode || !startupComplete_) {
        return kExitRefused;
    }
    return kExitRunClean;
}

void Program::holdRunLock(std::unique_ptr<platform::RunLock> lock) {
    runLock_ = std::move(lock);
}

void Program::releaseRunLock() {
    runLock_.reset();
}

// The lock goes first because neither std::_Exit nor a hook that ends the process at once runs
// destructors. A hook that throws, as in tests, leaves from here by its exception and never
// reaches std::_Exit.
void Program::EndProcess(int exitCode) {
    releaseRunLock();
    if (exitHook_) {
        exitHook_(exitCode);
    }
    std::_Exit(exitCode); // an exit hook must not return
}

} // namespace ravenhold

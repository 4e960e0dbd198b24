#pragma once
// The main window (frmMain) as a form model: every control and menu with its state, the backup
// choices it holds (BackupOptions), its caption routine, its settings load and save, and
// ExitProgram, the one way the program ends. The Qt view binds to these controls.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/core/error.h"
#include "platform/hostserver/event_log_writer.h"
#include "ravenhold/backup/mainwindow/run_monitor.h"
#include "ravenhold/backup/run_window.h"
#include "ravenhold/common/backup_options.h"
#include "ravenhold/startup/main_form.h"
#include "ravenhold/ui/controls.h"

namespace ravenhold {

class Program;
class BackupRun;
class frmAbout;
class HtmlHelp;

class frmMain final : public ui::Form, public MainForm, public RunWindow {
public:
    explicit frmMain(Program& program);
    ~frmMain() override;

    // --- Controls, top to bottom -----------------------------------------------------------------
    ui::Frame frameBackupLocation{"frameBackupLocation"};
    ui::TextBox txtTargetPath{"txtTargetPath"};
    ui::Button cmdBrowse{"cmdBrowse"};

    ui::Frame frmOptions{"frmOptions"};
    ui::CheckBox chkBackupReportData{"chkBackupReportData"};
    ui::CheckBox chkIncludeMessages{"chkIncludeMessages"};
    ui::CheckBox chkGetInbox{"chkGetInbox"};
    ui::CheckBox chkGetDeletedItems{"chkGetDeletedItems"};
    ui::CheckBox chkGetSentItems{"chkGetSentItems"};
    ui::CheckBox chkGetAllBox{"chkGetAllBox"};
    ui::CheckBox chkUseTwoHopSQLBackup{"chkUseTwoHopSQLBackup"};
    ui::Label lblLocalPath{"lblLocalPath"};
    ui::TextBox txtLocalBackupLocation{"txtLocalBackupLocation"};
    ui::Button cmdBrowseForLocalLocation{"cmdBrowseForLocalLocation"};
    ui::CheckBox chkIncludeCertificates{"chkIncludeCertificates"};

    ui::Frame frameProgress{"frameProgress"};
    ui::CheckBox chkBackingupRegistry{"chkBackingupRegistry"};
    ui::CheckBox chkBackingupSwitchFiles{"chkBackingupSwitchFiles"};
    ui::CheckBox chkBackingUpGreetings{"chkBackingUpGreetings"};
    ui::CheckBox chkBackingUpRoutingRules{"chkBackingUpRoutingRules"};
    ui::CheckBox chkBackingUpKovraDBSQL{"chkBackingUpKovraDBSQL"};
    ui::CheckBox chkBackingUpReportDBSQL{"chkBackingUpReportDBSQL"};
    ui::CheckBox chkBackingUpMessages{"chkBackingUpMessages"};
    ui::CheckBox chkBackupComplete{"chkBackupComplete"};
    // The captions of the progress boxes (the boxes themselves show no text), indexes 0 to 7.
    std::array<ui::Label, 8> lblCheckBoxLables{
        ui::Label{"lblCheckBoxLables(0)"}, ui::Label{"lblCheckBoxLables(1)"},
        ui::Label{"lblCheckBoxLables(2)"}, ui::Label{"lblCheckBoxLables(3)"},
        ui::Label{"lblCheckBoxLables(4)"}, ui::Label{"lblCheckBoxLables(5)"},
        ui::Label{"lblCheckBoxLables(6)"}, ui::Label{"lblCheckBoxLables(7)"}};

    ui::Button cmdBackup{"cmdBackup"};
    ui::Button cmdExit{"cmdExit"};

    // --- Menus ---------------------------------------------------------------------------------------
    ui::MenuItem mnuFile{"mnuFile"};
    ui::MenuItem mnuExit{"mnuExit"};
    ui::MenuItem Options{"Options"};
    ui::MenuItem Schedule{"Schedule"};
    ui::MenuItem ViewLog{"ViewLog"};
    ui::MenuItem HelpMenu{"HelpMenu"};
    ui::MenuItem Help{"Help"};
    ui::MenuItem HelpSeparator{"HelpSeparator"};
    ui::MenuItem About{"About"};
    ui::MenuItem mnuCheckForUpdatedVersion{"mnuCheckForUpdatedVersion"};
    // The top-level menus, left to right.
    std::array<ui::MenuItem*, 3> menus() { return {&mnuFile, &Options, &HelpMenu}; }

    // The progress box of a group, and the label beside it.
    ui::CheckBox& progressBox(ProgressBox box);
    ui::Label& progressLabel(ProgressBox box);

    // --- Procedures ----------------------------------------------------------------------------------
    // Loading the window: the whole start-up.
    void Form_Load();
    // Closing the window: ExitProgram. Closing cannot be refused.
    void Form_Unload();
    // "Backup Now": the backup run.
    void cmdBackup_Click() override;
    // Adapts the fonts to the current language and sets every caption from its message.
    void frmMain_Auto_Init() override;
    // Saves the option controls into the settings key; each value on its own. In an unattended run
    // a value whose reading failed in this run, and an option a start-up check cleared for this run
    // (clearForThisRun), stay as stored: no administrator chose them, and saving them would change
    // every later scheduled run.
    void UpdateRegistryInfo();
    // Loads the settings key into the option controls (a changed box runs its click handling).
    void ReadRegistryInfo() override;
    // Ends the program: closes the log, saves the options once they have been loaded, closes the
    // help window, ends the process. Each step that fails is skipped. Does not return.
    [[noreturn]] void ExitProgram() override;
    ui::CheckBox& messageOption() override { return chkIncludeMessages; }
    ui::CheckBox& certificateOption() override { return chkIncludeCertificates; }
    void clearForThisRun(ui::CheckBox& option) override;

    // --- Handlers (frm_main_handlers.cpp) ------------------------------------------------------------
    // Each runs whenever its control's state changes, by the user or by the program.
    void chkIncludeMessages_Click();
    void chkGetAllBox_Click();
    void chkUseTwoHopSQLBackup_Click();
    void cmdBrowse_Click();
    void cmdBrowseForLocalLocation_Click();
    // Menu Options, Schedule Regular Backups: the scheduler window, modally (the main window is
    // inactive until it closes).
    void Schedule_Click();
    // Menu Options, View Backup Log: notepad on the latest log, else explorer on the target's logs
    // folder, else message 57. A viewer that does not come up is named in a message box.
    void ViewLog_Click();
    // Menu Help, Help: the help file of the current language in the help window, at its default
    // topic.
    void Help_Click();
    // F1: the help window at the topic of the window named `windowName` (the one that has the
    // focus), or at the default topic when that window has none.
    void HelpForWindow(const std::string& windowName);
    // Menu Help, About: the About window, modally.
    void About_Click();
    // Menu Help, Check for updated version: the interactive update check under the busy pointer.
    void mnuCheckForUpdatedVersion_Click();
    // The folder-browsing dialog: the chosen folder's Windows path, or "" when cancelled.
    // `restricted` leaves out network folders below the domain level.
    std::string SelectFolder(bool restricted);

    // The mail-store rights pre-check, run when the message option is checked on a host server
    // that uses its Active Directory connector (unless "skipvorn" is on the command line); false
    // when the rights are missing. Runs Vorn on the host's mail stores; tests may put another check in
    // its place.
    std::function<bool()> bAccountHasMailstoreRights;

    // What the window shows of a run besides the progress boxes: the log lines as they are written
    // and the progress of a long copy (capture steps hand runMonitor.copyObserver() to the copy).
    RunMonitor runMonitor;

    // The backup choices as the controls hold them now.
    BackupOptions backupOptions() const override;
    // Whether ReadRegistryInfo has loaded the stored options (ExitProgram saves only then).
    bool optionsLoaded() const { return optionsLoaded_; }

    // The event-reporting component, created on first use and held until the program ends.
    platform::EventLogWriter& eventLogWriter() override;

    // What the run does to the window (RunWindow).
    void setTargetText(const std::string& target) override { txtTargetPath.setText(target); }
    void setProgress(ProgressBox box) override;
    void runStarted() override;
    void runFinished() override;
    platform::CopyObserver copyObserver() override { return runMonitor.copyObserver(); }
    std::vector<std::string> droppedParts() const override;

    // The backup run behind "Backup Now".
    BackupRun& backupRun() { return *backupRun_; }
    // The program the window belongs to.
    Program& program() { return program_; }
    // The About window, created with the main window and loaded when it is first shown.
    frmAbout& aboutWindow() { return *about_; }
    // The help window's module (mdlHTMLHelp).
    HtmlHelp& htmlHelp() { return *htmlHelp_; }

private:
    void setInitialStates();
    void connectHandlers();
    void writeRegistryError(const char* procedure, const platform::Error& error);
    // The eight option boxes under their value names, in the order both settings procedures take them.
    std::array<std::pair<const char*, ui::CheckBox*>, 8> optionBoxes();
    // Whether UpdateRegistryInfo stores the value now (see keptAsStored_).
    bool saves(const char* valueName) const;

    Program& program_;
    std::optional<platform::EventLogWriter> eventLogWriter_;
    std::unique_ptr<BackupRun> backupRun_;
    std::unique_ptr<frmAbout> about_;
    std::unique_ptr<HtmlHelp> htmlHelp_;
    bool optionsLoaded_ = false;
    // Values an unattended run's save leaves as stored: their reading failed in this run, or a
    // start-up check cleared the option for this run.
    std::set<std::string, std::less<>> keptAsStored_;
    // The rights check failed and cleared the message option for this run (droppedParts).
    bool messagesDroppedByRightsCheck_ = false;
};

} // namespace ravenhold

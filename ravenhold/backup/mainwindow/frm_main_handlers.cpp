// The handlers of the main window's controls and menu entries. Each runs whenever its control's
// state changes, whether the user changed it or the program did (loading the settings checks
// boxes, and the message option unchecks itself). They have no error lines of their own: a failure
// goes back to whoever changed the control.

#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/backup/step_table.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/common/external_program.h"
#include "ravenhold/common/vb_text.h"
#include "ravenhold/help/about/frm_about.h"
#include "ravenhold/help/html_help.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/message_catalogue.h"
#include "ravenhold/localisation/tools_site.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/messages/mailstore_rights.h"
#include "ravenhold/program.h"
#include "ravenhold/schedule/frm_schedule.h"
#include "ravenhold/startup/checks/message_store.h"
#include "ravenhold/startup/command_line.h"
#include "ravenhold/startup/registry/registry_api.h"
#include "ravenhold/ui/outside_program.h"
#include "ravenhold/update/update_check.h"

namespace ravenhold {

namespace {

constexpr const char* kToolsSiteAddressValue = "ToolsSiteAddress";

// The setting ToolsSiteAddress, read afresh at each use so that a value changed or deleted while
// the program runs counts: a usable stored value, else the program's default. Answers the stored
// text when there is one that is not usable (it is not used), so that the update check can say so.
std::optional<std::string> readToolsSiteAddress(Program& program) {
    std::string stored;
    AttemptQuietly([&] {
        stored = program.registry()
                     .GetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, kToolsSiteAddressValue, REG_SZ, "")
                     .toText();
    });
    const std::optional<std::string> usable = UsableToolsSiteAddress(stored);
    program.localisation().setToolsSiteAddress(usable ? *usable : std::string(kDefaultToolsSiteAddress));
    if (usable || stored.find_first_not_of(" \t") == std::string::npos) {
        return std::nullopt;
    }
    return stored;
}

// Why the check does not use the stored value, and what it uses instead.
std::string unusableToolsSiteText(const std::string& stored) {
    return "The setting " + std::string(kToolsSiteAddressValue) + " (HKEY_LOCAL_MACHINE\\" + kSettingsKey +
           ") holds \"" + stored +
           "\", which is not the scheme and host of a web site (such as https://tools.example.com).  The "
           "update check uses " +
           std::string(kDefaultToolsSiteAddress) + " instead.";
}

} // namespace

void frmMain::connectHandlers() {
    chkIncludeMessages.onClick = [this] { chkIncludeMessages_Click(); };
    bAccountHasMailstoreRights = [this] { return ravenhold::bAccountHasMailstoreRights(program_); };
    chkGetAllBox.onClick = [this] { chkGetAllBox_Click(); };
    chkUseTwoHopSQLBackup.onClick = [this] { chkUseTwoHopSQLBackup_Click(); };
    cmdBrowse.onClick = [this] { cmdBrowse_Click(); };
    cmdBrowseForLocalLocation.onClick = [this] { cmdBrowseForLocalLocation_Click(); };
    ViewLog.onClick = [this] { ViewLog_Click(); };
    Schedule.onClick = [this] { Schedule_Click(); };
    Help.onClick = [this] { Help_Click(); };
    About.onClick = [this] { About_Click(); };
    mnuCheckForUpdatedVersion.onClick = [this] { mnuCheckForUpdatedVersion_Click(); };
    // The end of an interactive start-up hands the version to the script beside the program.
    program_.launchVersionScript = [this] {
        readToolsSiteAddress(program_);
        UpdateCheck check(program_);
        check.LaunchVersionScript(check.homePageAddress(), std::string(kApplicationTitle));
    };
    program_.log().onLineWritten = [this](const std::string& line) { runMonitor.lineWritten(line); };
}

std::vector<std::string> frmMain::droppedParts() const {
    if (messagesDroppedByRightsCheck_ && chkIncludeMessages.value() == 0) {
        return {backup_part::kMailboxes};
    }
    return {};
}

void frmMain::chkIncludeMessages_Click() {
    ui::UiPort& ui = program_.ui();
    ui::CheckBox* const mailboxOptions[] = {&chkGetAllBox, &chkGetDeletedItems, &chkGetInbox,
                                            &chkGetSentItems};
    if (chkIncludeMessages.value() == 1) {
        if (program_.AppFolderReadOnly) {
            // Messages cannot be backed up from read-only media such as an upgrade disc.
            ui.messageBox(program_.localisation().mymyLoadString(msg::kNoMessagesFromUpgradeCd), ui::vbOKOnly,
                          kProgramName);
            clearForThisRun(chkIncludeMessages); // runs this handler again, which disables the options
            return;
        }
        for (ui::CheckBox* box : mailboxOptions) {
            box->setEnabled(true);
        }
        const std::string progId =
            program_.registry()
                .GetRegValue(HKEY_LOCAL_MACHINE, kSystemParametersKey, kConnectorValue, REG_SZ, "")
                .toText();
        if (platform::equalsNoCase(progId, kActiveDirectoryConnector) &&
            !program_.CommandLineHas(kSwitchSkipVorn)) {
            if (bAccountHasMailstoreRights && !bAccountHasMailstoreRights()) {
                messagesDroppedByRightsCheck_ = true;
                clearForThisRun(chkIncludeMessages);
                return;
            }
        }
        if (!program_.SilentMode) {
            // No replacement for tape backups.
            ui.messageBox(program_.localisation().mymyLoadString(msg::kNoTapeReplacement), ui::vbOKOnly,
                          kProgramName);
        }
    } else {
        for (ui::CheckBox* box : mailboxOptions) {
            box->setEnabled(false);
        }
    }
    if (chkGetAllBox.value() == 1) {
        chkGetInbox.setEnabled(false);
        chkGetDeletedItems.setEnabled(false);
        chkGetSentItems.setEnabled(false);
    }
}

void frmMain::chkGetAllBox_Click() {
    // The folder boxes keep their checked state; the mailbox step ignores them while the whole
    // mailbox is chosen.
    const bool folders = chkGetAllBox.value() != 1;
    chkGetDeletedItems.setEnabled(folders);
    chkGetInbox.setEnabled(folders);
    chkGetSentItems.setEnabled(folders);
}

void frmMain::chkUseTwoHopSQLBackup_Click() {
    cmdBrowseForLocalLocation.setEnabled(chkUseTwoHopSQLBackup.value() == 1);
}

std::string frmMain::SelectFolder(bool restricted) {
    return program_.ui().selectFolder(restricted);
}

void frmMain::cmdBrowse_Click() {
    const std::string folder = SelectFolder(false);
    if (!folder.empty()) {
        txtTargetPath.setText(WithFinalBackslash(folder));
    }
}

void frmMain::cmdBrowseForLocalLocation_Click() {
    const std::string folder = SelectFolder(true);
    if (folder.empty()) {
        return;
    }
    // The database service writes the two-hop backups itself, and it cannot reach network folders.
    if (platform::Paths::isUnc(folder)) {
        program_.ui().messageBox("The local directory for 'two hop' SQL backups must be on a drive of this "
                                 "machine: the SQL Server service cannot write to the network folder " +
                                     folder + ". Please choose a local folder.",
                                 ui::vbOKOnly, kProgramName);
        return;
    }
    txtLocalBackupLocation.setText(WithFinalBackslash(folder));
}

void frmMain::Schedule_Click() {
    frmSchedule window(program_);
    window.Form_Load();
    program_.ui().showModal(window);
    window.Unload();
}

void frmMain::ViewLog_Click() {
    platform::Machine& machine = program_.machine();
    const auto show = [&](const char* program, const std::string& target) {
        ui::StartForUser(program_.ui(), machine.processes(), program, target, kProgramName, [&] {
            return StartProgram(machine.processes(), std::string(program) + " " + target,
                                platform::kNormalFocus);
        });
    };
    const std::string& logFile = program_.log().LogFileName();
    if (!logFile.empty()) {
        show("notepad", logFile);
        return;
    }
    // The target text with or without its final backslash; the path goes on the command line
    // unquoted.
    const std::string target = txtTargetPath.text();
    if (!target.empty()) {
        for (const std::string& folder : {target + "logs", target + "\\logs"}) {
            if (machine.files().folderExists(folder)) {
                show("explorer", folder);
                return;
            }
        }
    }
    program_.ui().messageBox(program_.localisation().mymyLoadString(msg::kNoLogAtLocation), ui::vbOKOnly,
                             kProgramName);
}

void frmMain::Help_Click() {
    htmlHelp_->showCHMHelp(htmlHelp_->getHelpFileName());
}

void frmMain::HelpForWindow(const std::string& windowName) {
    htmlHelp_->showCHMHelp(htmlHelp_->getHelpFileName(), HtmlHelp::topicOfWindow(windowName));
}

void frmMain::About_Click() {
    about_->Show();
}

void frmMain::mnuCheckForUpdatedVersion_Click() {
    ui::UiPort& ui = program_.ui();
    ui.setBusy(true);
    if (const std::optional<std::string> unusable = readToolsSiteAddress(program_)) {
        AttemptQuietly([&] {
            ui.messageBox(unusableToolsSiteText(*unusable), ui::vbOKOnly | ui::vbExclamation, kProgramName);
        });
    }
    UpdateCheck check(program_);
    AttemptQuietly([&] {
        check.checkForUpdatedVersion_Foreground(check.homePageAddress(), std::string(kApplicationTitle));
    });
    ui.setBusy(false);
}

} // namespace ravenhold

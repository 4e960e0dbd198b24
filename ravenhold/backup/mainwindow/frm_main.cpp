/*
 * Holds the main window's state, moves it to and from the registry, and hands the backup itself to
 * BackupRun. The constructor sets the starting states before connecting handlers, then creates the
 * objects that the clicks rely on. ReadRegistryInfo fills the controls and notes in keptAsStored_
 * what could not be read; clearForThisRun adds options switched off for this run only.
 * UpdateRegistryInfo consults that set through saves, and ExitProgram calls it only once loading
 * has taken place. Loading, saving and clearing share the table from optionBoxes, so value names
 * and boxes stay paired.
 */
#include "ravenhold/backup/mainwindow/frm_main.h"

#include <utility>

#include "platform/core/text.h"
#include "ravenhold/backup/backup_run.h"
#include "ravenhold/common/vb_text.h"
#include "ravenhold/help/about/frm_about.h"
#include "ravenhold/help/html_help.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/log/error_line.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/form_load.h"
#include "ravenhold/startup/registry/registry_api.h"

namespace ravenhold {

namespace {

constexpr const char* kTargetPathValue = "BackupTargetPath";
constexpr const char* kLocalPathValue = "LocalBackupPath";

// Texts of fewer than two characters are never saved.
bool longEnoughToSave(const std::string& text) {
    return Len(text) >= 2;
}

} // namespace

frmMain::frmMain(Program& program) : ui::Form("frmMain"), program_(program) {
    // Control order: top to bottom as the window shows them, then the menus.
    add(frameBackupLocation);
    add(txtTargetPath);
    add(cmdBrowse);
    add(frmOptions);
    add(chkBackupReportData);
    add(chkIncludeMessages);
    add(chkGetInbox);
    add(chkGetDeletedItems);
    add(chkGetSentItems);
    add(chkGetAllBox);
    add(chkUseTwoHopSQLBackup);
    add(lblLocalPath);
    add(txtLocalBackupLocation);
    add(cmdBrowseForLocalLocation);
    add(chkIncludeCertificates);
    add(frameProgress);
    for (auto box :
         {ProgressBox::Registry, ProgressBox::SwitchFiles, ProgressBox::Greetings, ProgressBox::RoutingRules,
          ProgressBox::KovraDB, ProgressBox::ReportDB, ProgressBox::Messages, ProgressBox::Complete}) {
        add(progressBox(box));
        add(progressLabel(box));
    }
    add(cmdBackup);
    add(cmdExit);
    for (ui::MenuItem* item : {&mnuFile, &mnuExit, &Options, &Schedule, &ViewLog, &HelpMenu, &Help,
                               &HelpSeparator, &About, &mnuCheckForUpdatedVersion}) {
        add(*item);
    }
    // The entries are pointers to members of this form, so they stay valid just as long as the
    // form does.
    mnuFile.entries = {&mnuExit};
    Options.entries = {&Schedule, &ViewLog};
    HelpMenu.entries = {&Help, &HelpSeparator, &About, &mnuCheckForUpdatedVersion};
    HelpSeparator.isSeparator = true;

    setInitialStates();
    connectHandlers(); // after the initial states: creating the window runs no handler

    // Created before the click is connected, because cmdBackup_Click uses the pointer without
    // checking it.
    backupRun_ = std::make_unique<BackupRun>(program_, *this);
    about_ = std::make_unique<frmAbout>(program_);
    htmlHelp_ = std::make_unique<HtmlHelp>(program_);

    cmdBackup.onClick = [this] { cmdBackup_Click(); };
    cmdExit.onClick = [this] { ExitProgram(); };
    mnuExit.onClick = [this] { ExitProgram(); };
}

// Defined here and not in the header, because the header only declares BackupRun, frmAbout and
// HtmlHelp, and destroying their unique_ptr members needs the complete types.
frmMain::~frmMain() = default;

void frmMain::setInitialStates() {
    chkGetInbox.setValue(1);
    // The folder choices start disabled, with Inbox already checked for when they become
    // available.
    for (ui::CheckBox* box : {&chkGetInbox, &chkGetDeletedItems, &chkGetSentItems, &chkGetAllBox}) {
        box->setEnabled(false);
    }
    txtLocalBackupLocation.setReadOnly(true);
    cmdBrowseForLocalLocation.setEnabled(false);
    chkIncludeCertificates.setEnabled(false);
    // Disabled so that the user cannot tick them; setProgress still checks them from code.
    for (auto box :
         {ProgressBox::Registry, ProgressBox::SwitchFiles, ProgressBox::Greetings, ProgressBox::RoutingRules,
          ProgressBox::KovraDB, ProgressBox::ReportDB, ProgressBox::Messages, ProgressBox::Complete}) {
        progressBox(box).setEnabled(false);
    }
}

ui::CheckBox& frmMain::progressBox(ProgressBox box) {
    switch (box) {
    case ProgressBox::Registry:
        return chkBackingupRegistry;
    case ProgressBox::SwitchFiles:
        return chkBackingupSwitchFiles;
    case ProgressBox::Greetings:
        return chkBackingUpGreetings;
    case ProgressBox::RoutingRules:
        return chkBackingUpRoutingRules;
    case ProgressBox::KovraDB:
        return chkBackingUpKovraDBSQL;
    case ProgressBox::ReportDB:
        return chkBackingUpReportDBSQL;
    case ProgressBox::Messages:
        return chkBackingUpMessages;
    case ProgressBox::Complete:
        // Handled after the switch so that every path returns a box; a value outside the
        // enumeration also ends up at the completion box.
        break;
    }
    return chkBackupComplete;
}

// The label indexes do not follow the order of the groups, and they must agree with the captions
// set in frmMain_Auto_Init. SwitchFiles, for example, uses label 6, which gets message 13 there.
ui::Label& frmMain::progressLabel(ProgressBox box) {
    switch (box) {
    case ProgressBox::Registry:
        return lblCheckBoxLables[0];
    case ProgressBox::SwitchFiles:
        return lblCheckBoxLables[6];
    case ProgressBox::Greetings:
        return lblCheckBoxLables[5];
    case ProgressBox::RoutingRules:
        return lblCheckBoxLables[4];
    case ProgressBox::KovraDB:
        return lblCheckBoxLables[3];
    case ProgressBox::ReportDB:
        return lblCheckBoxLables[7];
    case ProgressBox::Messages:
        return lblCheckBoxLables[2];
    case ProgressBox::Complete:
        break;
    }
    return lblCheckBoxLables[1];
}

void frmMain::Form_Load() {
    StartUp(program_).Form_Load();
}

// Does not return to the caller, since ExitProgram ends the process.
void frmMain::Form_Unload() {
    ExitProgram();
}

void frmMain::cmdBackup_Click() {
    backupRun_->cmdBackup_Click();
}

void frmMain::frmMain_Auto_Init() {
    Localisation& lang = program_.localisation();
    // Has its own attempt, so a font that cannot be applied does not stop the captions from being
    // set.
    AttemptQuietly([&] { lang.ApplyFormFonts(*this); });
    // Each caption on its own: one that cannot be set is skipped and the rest are still set.
    const auto caption = [&](ui::CaptionedControl& control, int message) {
        AttemptQuietly([&] { control.setCaption(lang.mymyLoadString(message)); });
    };
    // Some messages serve two controls: 41 names both the Exit button and the Exit menu entry, 21
    // both browse buttons, 43 the Help menu and its first entry, and 60 the options frame and the
    // Options menu. Changing such a text changes both places.
    caption(*this, 76);
    caption(frmOptions, 60);
    caption(chkBackupReportData, 48);
    caption(chkGetAllBox, 38);
    caption(chkGetSentItems, 69);
    caption(chkGetDeletedItems, 30);
    caption(chkGetInbox, 45);
    caption(chkIncludeMessages, 49);
    caption(frameProgress, 63);
    caption(lblCheckBoxLables[7], 6);
    caption(lblCheckBoxLables[2], 12);
    caption(lblCheckBoxLables[6], 13);
    caption(lblCheckBoxLables[5], 9);
    caption(lblCheckBoxLables[4], 11);
    caption(lblCheckBoxLables[3], 7);
    caption(lblCheckBoxLables[1], 18);
    caption(lblCheckBoxLables[0], 10);
    caption(frameBackupLocation, 17);
    caption(cmdBrowse, 21);
    caption(cmdExit, 41);
    caption(cmdBackup, 16);
    caption(mnuFile, 42);
    caption(mnuExit, 41);
    caption(Options, 60);
    caption(Schedule, 67);
    caption(ViewLog, 81);
    caption(HelpMenu, 43);
    caption(Help, 43);
    caption(About, 5);
    caption(mnuCheckForUpdatedVersion, 112);
    caption(chkUseTwoHopSQLBackup, 126);
    caption(lblLocalPath, 127);
    caption(cmdBrowseForLocalLocation, 21);
    caption(chkIncludeCertificates, 128);
}

// Serves as the failure callback of both settings procedures: a value that fails is logged under
// the procedure's name, and the next one is still tried.
void frmMain::writeRegistryError(const char* procedure, const platform::Error& error) {
    program_.log().WriteLogLine(CommonErrorLine("(error):", error, procedure, OwnerKind::Form, "frmMain"),
                                true);
}

// The names are the registry value names, so renaming one would lose touch with settings already
// stored. IncludeMessages stands first so that, while loading, any click handling it sets off has
// run before the stored folder choices are set.
std::array<std::pair<const char*, ui::CheckBox*>, 8> frmMain::optionBoxes() {
    return {{
        {"IncludeMessages", &chkIncludeMessages},
        {"BackupInbox", &chkGetInbox},
        {"BackupSentItems", &chkGetSentItems},
        {"BackupDeletedItems", &chkGetDeletedItems},
        {"BackupEntireMailbox", &chkGetAllBox},
        {"IncludeReportsData", &chkBackupReportData},
        {"IncludeCertificates", &chkIncludeCertificates},
        {"UseTwoHopMethod", &chkUseTwoHopSQLBackup},
    }};
}

// An interactive run saves everything, because its user saw the values in the window. With
// "IncludeMessages" in the set, this gives false in a silent run and true otherwise.
bool frmMain::saves(const char* valueName) const {
    return !program_.SilentMode || !keptAsStored_.contains(valueName);
}

void frmMain::UpdateRegistryInfo() {
    RegistryAPI& reg = program_.registry();
    const auto report = [this](const platform::Error& e) { writeRegistryError("UpdateRegistryInfo", e); };
    Attempt(
        [&] {
            // The key is created first because the writes below need it, as on a first start with
            // nothing stored.
            if (!reg.KeyExists(HKEY_LOCAL_MACHINE, kSettingsKey)) {
                reg.CreateKey(HKEY_LOCAL_MACHINE, kSettingsKey);
            }
        },
        report);
    Attempt(
        [&] {
            // Text that is too short leaves the stored path untouched, so an emptied box does not
            // erase it.
            if (longEnoughToSave(txtTargetPath.text()) && saves(kTargetPathValue)) {
                reg.SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, kTargetPathValue, REG_SZ,
                                txtTargetPath.text());
            }
        },
        report);
    for (const auto& [name, box] : optionBoxes()) {
        if (saves(name)) {
            Attempt([&] { reg.SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, name, REG_DWORD, box->value()); },
                    report);
        }
    }
    Attempt(
        [&] {
            if (longEnoughToSave(txtLocalBackupLocation.text()) && saves(kLocalPathValue)) {
                reg.SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, kLocalPathValue, REG_SZ,
                                txtLocalBackupLocation.text());
            }
        },
        report);
}

void frmMain::ReadRegistryInfo() {
    RegistryAPI& reg = program_.registry();
    const auto report = [this](const platform::Error& e) { writeRegistryError("ReadRegistryInfo", e); };
    // A value the layer could not read comes back as the default; it is kept out of an unattended
    // run's save, which would otherwise store the default over it.
    const auto read = [&](const char* name, long type, const RegVariant& defaultValue) {
        RegVariant value = reg.GetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, name, type, defaultValue);
        // The flag is about the latest read, so it has to be checked before another registry call
        // is made.
        if (reg.LastReadFailed()) {
            keptAsStored_.insert(name);
        }
        return value;
    };
    bool keyExists = false;
    Attempt(
        [&] {
            keyExists = reg.KeyExists(HKEY_LOCAL_MACHINE, kSettingsKey);
            // If even the existence of the key is uncertain, all ten values are held back: the two
            // paths and the eight options. Otherwise an unattended run could store the window's
            // starting states over settings that are merely unreadable at the moment.
            if (reg.LastReadFailed()) {
                keptAsStored_.insert({kTargetPathValue, kLocalPathValue});
                for (const auto& [name, box] : optionBoxes()) {
                    keptAsStored_.insert(name);
                }
            }
        },
        report);
    if (keyExists) {
        Attempt([&] { txtTargetPath.setText(read(kTargetPathValue, REG_SZ, "").toText()); }, report);
        // Only the number 1 checks a box; a missing value, 0 or any other number leaves it unchecked.
        for (const auto& [name, box] : optionBoxes()) {
            // A stored 2, for instance, is loaded as 0, and a later save writes that 0 back.
            Attempt([&] { box->setValue(read(name, REG_DWORD, 0).toLong() == 1 ? 1 : 0); }, report);
            // Placed inside the loop so that the message option is already off when the folder
            // choices after it are loaded. Going through clearForThisRun keeps the stored choice
            // intact in a silent run.
            if (box == &chkIncludeMessages && program_.AppFolderReadOnly) {
                // Messages cannot be backed up from read-only media.
                Attempt([&] { clearForThisRun(chkIncludeMessages); }, report);
            }
        }
        Attempt([&] { txtLocalBackupLocation.setText(read(kLocalPathValue, REG_SZ, "").toText()); }, report);
    }
    // An interactive start shows no target whose folder has gone; a silent run keeps it and meets
    // the missing folder in its own checks.
    Attempt(
        [&] {
            if (!program_.machine().files().folderExists(txtTargetPath.text()) && !program_.SilentMode) {
                // The empty text is too short to be saved at exit, so the stored path survives a
                // drive that is missing only this time.
                txtTargetPath.setText("");
            }
        },
        report);
    // Set even when the key was absent or reads failed. On a first start this lets the exit create
    // the key and store the choices made in the window.
    optionsLoaded_ = true;
}

void frmMain::clearForThisRun(ui::CheckBox& option) {
    // An option that is already off is not noted, so its value is saved in the normal way.
    if (option.value() == 0) {
        return;
    }
    for (const auto& [name, box] : optionBoxes()) {
        if (box == &option) {
            // Noted before the box changes, so the stored value is kept even if the click handling
            // that setValue sets off should fail. The box is found by address; one outside the
            // table is only cleared.
            keptAsStored_.insert(name);
        }
    }
    option.setValue(0);
}

void frmMain::ExitProgram() {
    AttemptQuietly([&] { program_.log().CloseLog(); });
    // Every ordinary end saves, an unattended run's too: its target with the final backslash the run
    // added, and each value as the loading rules read it (UpdateRegistryInfo keeps out what this
    // unattended run could not read or cleared for itself alone).
    if (optionsLoaded_) {
        // Without the condition, a program that ends before loading would write the starting
        // states over the stored choices.
        AttemptQuietly([&] { UpdateRegistryInfo(); });
    }
    AttemptQuietly([&] { htmlHelp_->CloseCHMHelp(); });
    // Must not return, because this function is declared [[noreturn]]. The exit code is read last,
    // after the closing steps.
    program_.EndProcess(program_.exitCode());
}

void frmMain::setProgress(ProgressBox box) {
    progressBox(box).setValue(1);
}

// Keeps the user from starting a second run, or leaving through the Exit button, while this one is
// working.
void frmMain::runStarted() {
    cmdBackup.setEnabled(false);
    cmdExit.setEnabled(false);
}

void frmMain::runFinished() {
    // "Backup Now" stays disabled: each start of the program allows one run.
    cmdExit.setEnabled(true);
}

// Returns a copy, so a run that holds it is not affected by later changes to the controls. As in
// loading, only the value 1 counts as chosen.
BackupOptions frmMain::backupOptions() const {
    BackupOptions o;
    o.BackupTargetPath = txtTargetPath.text();
    o.IncludeMessages = chkIncludeMessages.value() == 1;
    o.BackupInbox = chkGetInbox.value() == 1;
    o.BackupDeletedItems = chkGetDeletedItems.value() == 1;
    o.BackupSentItems = chkGetSentItems.value() == 1;
    o.BackupEntireMailbox = chkGetAllBox.value() == 1;
    o.IncludeReportsData = chkBackupReportData.value() == 1;
    o.IncludeCertificates = chkIncludeCertificates.value() == 1;
    o.UseTwoHopMethod = chkUseTwoHopSQLBackup.value() == 1;
    o.LocalBackupPath = txtLocalBackupLocation.text();
    return o;
}

platform::EventLogWriter& frmMain::eventLogWriter() {
    // Built once only: a second emplace would destroy the writer that earlier callers still hold
    // by reference.
    if (!eventLogWriter_) {
        eventLogWriter_.emplace(program_.machine().eventLog());
    }
    return *eventLogWriter_;
}

} // namespace ravenhold

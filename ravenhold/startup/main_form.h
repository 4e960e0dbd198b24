#pragma once
// The main window as start-up and its checks see it: the window implements this, so that start-up
// runs its load, its checks and the unattended run without knowing the window itself.

#include "platform/hostserver/event_log_writer.h"
#include "ravenhold/common/backup_options.h"
#include "ravenhold/ui/controls.h"

namespace ravenhold {

class MainForm {
public:
    virtual ~MainForm() = default;

    // Adapts the fonts to the current language and sets every caption from its message.
    virtual void frmMain_Auto_Init() = 0;
    // Loads the saved options into the option controls.
    virtual void ReadRegistryInfo() = 0;
    // "Backup Now": the backup run.
    virtual void cmdBackup_Click() = 0;
    // Ends the program (closes the log, saves the options once loaded, ends the process).
    [[noreturn]] virtual void ExitProgram() = 0;
    // The event-reporting component the window holds.
    virtual platform::EventLogWriter& eventLogWriter() = 0;
    // The option "Include subscriber messages", which start-up checks may clear or disable.
    virtual ui::CheckBox& messageOption() = 0;
    // The option "Include security certificates", which start-up offers only when there are some.
    virtual ui::CheckBox& certificateOption() = 0;
    // Unchecks an option for a condition of this run alone (a start-up check, the rights pre-check),
    // its click handling running as for any change; nothing when it is unchecked already. The end of
    // an unattended run then leaves the option's stored value as it is.
    virtual void clearForThisRun(ui::CheckBox& option) = 0;
    // The backup choices as the controls hold them now.
    virtual BackupOptions backupOptions() const = 0;
};

} // namespace ravenhold

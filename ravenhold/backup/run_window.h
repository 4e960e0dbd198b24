#pragma once
// The window that started a backup run, as the run sees it: the options its controls hold, the
// target text the run corrects, its progress boxes, its buttons while the run goes on, the
// event-reporting component it holds, and where the progress of a long copy goes. The main window
// implements this; the run and its steps know nothing else of it.

#include <string>
#include <vector>

#include "platform/files/filesystem.h"
#include "platform/hostserver/event_log_writer.h"
#include "ravenhold/common/backup_options.h"

namespace ravenhold {

class RunWindow {
public:
    virtual ~RunWindow() = default;

    // The backup choices as the controls hold them now (read again at each step).
    virtual BackupOptions backupOptions() const = 0;
    // Shows the target as the run corrected it (with its final backslash).
    virtual void setTargetText(const std::string& target) = 0;
    // Checks a progress box.
    virtual void setProgress(ProgressBox box) = 0;
    // The run begins ("Backup Now" and "Exit" disabled) / ends ("Exit" enabled again).
    virtual void runStarted() = 0;
    virtual void runFinished() = 0;
    // The event-reporting component.
    virtual platform::EventLogWriter& eventLogWriter() = 0;
    // The observer to hand to one long copy.
    virtual platform::CopyObserver copyObserver() = 0;
    // Parts of the backup (backup_part names) that were chosen but that a check dropped before the
    // run because it failed (the messages, when the account lacks its rights on the mail stores):
    // the run names them missing, so that the backup never passes for whole.
    virtual std::vector<std::string> droppedParts() const { return {}; }
};

} // namespace ravenhold

/*
 * Keeps the log lines and copy counts of the running process and notifies its observers after each
 * change.
 */
#include "ravenhold/backup/mainwindow/run_monitor.h"

namespace ravenhold {

void RunMonitor::lineWritten(const std::string& line) {
    lines_.push_back(line);
    copy_.active = false;
    notify();
}

platform::CopyObserver RunMonitor::copyObserver() {
    // The finished copy's counts join the totals before the reset, which would otherwise lose
    // them.
    earlierFiles_ += copy_.filesCopied;
    earlierBytes_ += copy_.bytesCopied;
    copy_ = Copy{};
    copy_.active = true;
    notify();
    // The callback holds this monitor by pointer, so the monitor must outlive the copy.
    return [this](const platform::CopyProgress& progress) {
        copy_.active = true;
        copy_.bytesCopied = progress.bytesCopied;
        copy_.filesCopied = progress.filesCopied;
        copy_.currentFile = progress.currentFile;
        notify();
    };
}

} // namespace ravenhold

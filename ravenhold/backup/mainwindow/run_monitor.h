#pragma once
// What the main window shows of a run besides its progress boxes: the lines of the backup log as
// they are written, and how far the long copy under way has got. It only watches; nothing in it
// changes a text, a file or a step of the run.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/filesystem.h"
#include "ravenhold/ui/controls.h"

namespace ravenhold {

class RunMonitor : public ui::Observable {
public:
    struct Copy {
        bool active = false; // a copy is under way (until the next log line)
        std::uint64_t bytesCopied = 0;
        std::uint64_t filesCopied = 0;
        std::string currentFile; // Windows path of the source being copied
    };

    // A line that went into the log file, as written (time stamp included, no line end). A line
    // also ends the copy that was under way: the steps log after their copies.
    void lineWritten(const std::string& line);
    // The log lines written so far in this process.
    const std::vector<std::string>& lines() const { return lines_; }

    // The observer to hand to one long copy (FileSystem::copyFile, copyFolder); each call begins a
    // new copy with its counts at zero.
    platform::CopyObserver copyObserver();
    // The latest copy.
    const Copy& copy() const { return copy_; }
    // Files and bytes of every copy so far in this process, the latest one included.
    std::uint64_t totalFiles() const { return earlierFiles_ + copy_.filesCopied; }
    std::uint64_t totalBytes() const { return earlierBytes_ + copy_.bytesCopied; }

private:
    std::vector<std::string> lines_;
    Copy copy_;
    std::uint64_t earlierFiles_ = 0; // of the copies before the latest
    std::uint64_t earlierBytes_ = 0;
};

} // namespace ravenhold

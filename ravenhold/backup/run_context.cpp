#include "ravenhold/backup/run_context.h"

#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/message_catalogue.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/program.h"

namespace ravenhold {

RunContext::RunContext(Program& program, RunWindow& window) : program_(program), window_(window) {}

bool RunContext::silent() const {
    return program_.SilentMode;
}

void RunContext::log(const std::string& text) {
    AttemptQuietly([&] { program_.log().WriteLogLine(text, true); });
}

void RunContext::fail(const platform::Error& error) {
    ++failures_;
    BackupLog& backupLog = program_.log();
    if (!backupLog.isOpen()) {
        ++unloggedFailures_;
    }
    AttemptQuietly([&] {
        backupLog.WriteLogLine(program_.localisation().mymyLoadString(msg::kRunErrorPrefix) +
                                   error.description() + " number=" + std::to_string(error.number()),
                               true);
    });
    if (!silent()) {
        return;
    }
    // A failure of the report itself is not reported again.
    AttemptQuietly([&] {
        platform::EventLogWriter& writer = window_.eventLogWriter();
        if (writer.applicationName().empty()) {
            // A failure before the run has named itself to the component (host version, version
            // file): the entry the component would write, under the program's name.
            program_.machine().eventLog().report(kProgramName, platform::EventType::Error, 3,
                                                 {error.description()});
        } else {
            writer.reportError(3, error.description());
        }
    });
}

bool RunContext::removeEarlier(const std::string& path) {
    platform::FileSystem& files = program_.machine().files();
    bool there = true;
    if (!attempt([&] { there = files.fileExists(path); })) {
        return false;
    }
    return !there || attempt([&] { files.deleteFile(path, true); });
}

bool RunContext::destinationApart(const std::string& source, const std::string& destination) {
    using Overlap = platform::Paths::Overlap;
    const Overlap overlap = program_.machine().paths().overlap(destination, source);
    if (overlap == Overlap::Apart) {
        return true;
    }
    const char* relation = overlap == Overlap::Same     ? " is the same folder as "
                           : overlap == Overlap::Inside ? " lies inside "
                                                        : " contains ";
    fail(platform::Error(platform::kPermissionDenied, "Permission denied: the copy " + destination +
                                                          relation + "its source " + source +
                                                          ", nothing was replaced"));
    return false;
}

void RunContext::setProgress(ProgressBox box) {
    window_.setProgress(box);
    if (box == ProgressBox::KovraDB || box == ProgressBox::ReportDB || box == ProgressBox::Messages) {
        program_.ui().doEvents();
    }
}

platform::CopyObserver RunContext::copyObserver() {
    platform::CopyObserver observer = window_.copyObserver();
    observer.copied = [this](const platform::CopiedFile& file) { manifest_.copied(file); };
    return observer;
}

platform::CopyObserver RunContext::hashingObserver() {
    platform::CopyObserver observer;
    observer.copied = [this](const platform::CopiedFile& file) { manifest_.copied(file); };
    return observer;
}

platform::CopyObserver RunContext::hostFolderObserver() {
    platform::CopyObserver observer = copyObserver();
    observer.resolveLinksInside = true;
    // A line of information, not of error: a link out of the host's folders is the host's own
    // arrangement and no failure of the run, and an error line on every run would teach the reader
    // of a scheduled backup's exit code to ignore it. The line is there for the administrator, who
    // must know that what the link leads to is neither in the backup nor restored.
    observer.skippedLink = [this](const std::string& link, const std::string& target) {
        std::string shown = target;
        if (!target.empty() && target.front() == '/') {
            AttemptQuietly([&] { shown = program_.machine().paths().toWindows(target).value_or(target); });
        }
        log("    Link not backed up, it leads out of the folder copied or nowhere: " + link + " -> " + shown);
    };
    return observer;
}

} // namespace ravenhold

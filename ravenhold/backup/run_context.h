#pragma once
// What a step of the backup run works with: the target directory, the options as the window holds
// them when the step is reached, the log, the progress boxes, and the run's failure rule.
//
// The failure rule: an operation that fails writes one line, message 108 followed directly by the
// failure's description, " number=" and its number; in a silent run it also reports event 3 with
// the description; then the run goes on with the next operation. Capture steps run every operation
// through attempt(), every guarding test through test(), and the operations of a stretch whose
// failures are ignored through attemptQuietly().

#include <string>
#include <utility>

#include "platform/core/error.h"
#include "ravenhold/backup/manifest.h"
#include "ravenhold/backup/run_window.h"
#include "ravenhold/common/attempt.h"

namespace ravenhold {

class Program;

class RunContext {
public:
    RunContext(Program& program, RunWindow& window);

    Program& program() { return program_; }
    RunWindow& window() { return window_; }
    bool silent() const;

    // The target directory, ending with a backslash (the checks made it so).
    const std::string& target() const { return target_; }
    void setTarget(std::string target) { target_ = std::move(target); }
    // The backup choices as the window's controls hold them now.
    BackupOptions options() const { return window_.backupOptions(); }

    // WriteLogLine with a time stamp. Lines that describe a step begin with four blanks.
    void log(const std::string& text);

    // The failure rule for one failed operation.
    void fail(const platform::Error& error);
    template <class Operation> bool attempt(Operation&& operation) {
        return Attempt(std::forward<Operation>(operation), [this](const platform::Error& e) { fail(e); });
    }
    template <class Test> bool test(Test&& predicate) {
        return TestPasses(std::forward<Test>(predicate), [this](const platform::Error& e) { fail(e); });
    }
    template <class Operation> bool attemptQuietly(Operation&& operation) {
        return AttemptQuietly(std::forward<Operation>(operation));
    }

    // Whether a step may delete or overwrite `destination` to put a copy of `source` there. When
    // the two are one place, or one lies inside the other, it is refused with one error line
    // (number 70) naming both, and the step must leave both untouched: deleting the old copy
    // would delete the live data it is a copy of.
    bool destinationApart(const std::string& source, const std::string& destination);

    // The observer to hand to one long copy: the window follows it, and the manifest takes the hashes
    // of the files copied.
    platform::CopyObserver copyObserver();
    // The observer to hand to a copy the window does not follow: the manifest takes the hashes.
    platform::CopyObserver hashingObserver();
    // The observer to hand to a copy of one of the host's folders: that of copyObserver(), with the
    // links inside the folder copied as what they lead to, and one log line for each other link.
    platform::CopyObserver hostFolderObserver();

    // What the run wrote into the target, for its manifest. A step that writes into the target by
    // other means than a copy with one of the observers above names the file or folder here.
    ManifestRecorder& manifest() { return manifest_; }
    void wrote(std::string windowsPath) { manifest_.wrote(std::move(windowsPath)); }
    // A part of the backup the run failed to write, named in the manifest so that the backup never
    // verifies or restores as whole; and a file or folder without which the part is missing.
    void missing(std::string part) { manifest_.missing(std::move(part)); }
    void expect(std::string part, std::string windowsPath) {
        manifest_.expect(std::move(part), std::move(windowsPath));
    }

    // Removes the file at `path` (read-only or not) that is not this run's: an earlier run's, before
    // a step writes it anew, or one a step failed to write, so that the name holds this run's file
    // or nothing and no earlier file stands under this run's name beside its manifest. False when
    // the place may still hold the file because its check or its removal failed (each reported by
    // the failure rule); the step must then not list it.
    bool removeEarlier(const std::string& path);

    // Checks a progress box; after boxes 5, 6 and 7 the window gets to repaint.
    void setProgress(ProgressBox box);

    // Failures met so far, and those among them met while no log was open (their lines are lost).
    int failures() const { return failures_; }
    int unloggedFailures() const { return unloggedFailures_; }

private:
    Program& program_;
    RunWindow& window_;
    std::string target_;
    ManifestRecorder manifest_;
    int failures_ = 0;
    int unloggedFailures_ = 0;
};

} // namespace ravenhold

#pragma once
// The backup run behind "Backup Now" and behind an unattended start: the checks of the target, the
// version-information file, the log, the steps in their fixed order under one failure rule, the
// time of the run in the registry and the closing message (interactive) or the end of the program
// (silent). Each start of the program allows one run: "Backup Now" stays disabled afterwards.

#include <memory>
#include <string>
#include <vector>

#include "ravenhold/backup/backup_layout.h"
#include "ravenhold/backup/step_table.h"

namespace platform {
class RunLock;
}

namespace ravenhold {

class Program;
class RunWindow;
class RunContext;

// Where the run records the time of its end, as fourteen digits YYYYMMDDHHNNSS.
inline constexpr const char* kLastTimeRunKey =
    "SOFTWARE\\Tarnwick\\Mossvale\\Administration Tools\\Disaster Recovery Backup";
inline constexpr const char* kLastTimeRunValue = "LastTimeRun";
inline constexpr const char* kVersionInfoFile = kVersionFileEntry.name;

class BackupRun {
public:
    BackupRun(Program& program, RunWindow& window);

    // The run (cmdBackup_Click).
    void cmdBackup_Click();

    // The step table; tests replace it to watch the order or to make a step fail.
    const std::vector<BackupStep>& steps() const { return steps_; }
    void setSteps(std::vector<BackupStep> steps) { steps_ = std::move(steps); }

private:
    // Takes the machine's run lock; when another run holds it, refuses as a failed check does.
    bool takeRunLock(std::unique_ptr<platform::RunLock>& lock);
    bool checksPass(RunContext& run);
    // The host server's folder that the target equals (its root path) or lies in (a folder the
    // run copies); empty when the target keeps out of them.
    std::string hostFolderHit(const std::string& target);
    bool refuse(const std::string& silentText, const std::string& boxText);
    void prepare(RunContext& run);
    // The previous run's manifest goes before the run changes anything in the target: until the
    // new one is written the folder is no backup (/Verify and /Restore say so), rather than one
    // whose manifest vouches for files this run has half replaced. A manifest that cannot be
    // removed is one failed operation, and the run goes on.
    void removeOldManifest(RunContext& run);
    void writeVersionFile(RunContext& run);
    // Runs the steps; a step during which a failure is met has its part named missing.
    void runSteps(RunContext& run);
    int reportedFailures(RunContext& run);
    // BackupManifest.sha256 of what the run wrote; a failure is one more failed operation, its line
    // naming the manifest.
    void writeManifest(RunContext& run);
    void finish(RunContext& run);

    Program& program_;
    RunWindow& window_;
    std::vector<BackupStep> steps_;
};

} // namespace ravenhold

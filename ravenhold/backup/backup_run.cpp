#include "ravenhold/backup/backup_run.h"

#include "platform/core/text.h"
#include "platform/system/run_lock.h"
#include "ravenhold/backup/config_capture.h"
#include "ravenhold/backup/offsite_copy.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/backup/run_window.h"
#include "ravenhold/common/external_program.h"
#include "ravenhold/common/machine_run_lock.h"
#include "ravenhold/common/vb_text.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/message_catalogue.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/probes.h"
#include "ravenhold/ui/outside_program.h"

namespace ravenhold {

BackupRun::BackupRun(Program& program, RunWindow& window)
    : program_(program), window_(window), steps_(BuildStepTable(InstalledCaptureSteps())) {}

void BackupRun::cmdBackup_Click() {
    // Held until the run ends, whichever way: two runs on one machine would delete and copy the
    // same target under each other.
    std::unique_ptr<platform::RunLock> lock;
    if (!takeRunLock(lock)) {
        return;
    }
    // The program holds it, so that a run that ends the process (a silent one, or a failed check)
    // gives it up and clears its record first; a run that returns gives it up here.
    struct Held {
        Program& program;
        ~Held() { program.releaseRunLock(); }
    } held{program_};
    program_.holdRunLock(std::move(lock));
    RunContext run(program_, window_);
    if (!checksPass(run)) {
        return;
    }
    prepare(run);
    runSteps(run);
    finish(run);
}

bool BackupRun::takeRunLock(std::unique_ptr<platform::RunLock>& lock) {
    platform::RunLockHolder holder;
    if (TakeMachineRunLock(program_.machine(), platform::RunLockMode::Exclusive, "backup", lock, holder)) {
        return true;
    }
    const std::string text = holder.alreadyRunning() + ". This backup was not started.";
    return refuse(text, text);
}

// A failed check: in a silent run an error entry in the application event log and the end of the
// program; otherwise a message box, and the window stays as it was.
bool BackupRun::refuse(const std::string& silentText, const std::string& boxText) {
    if (program_.SilentMode) {
        AttemptQuietly([&] { program_.LogEvent(silentText, platform::EventType::Error); });
        program_.ExitProgram();
    }
    program_.ui().messageBox(boxText, ui::vbOKOnly, kProgramName);
    return false;
}

std::string BackupRun::hostFolderHit(const std::string& target) {
    using Overlap = platform::Paths::Overlap;
    const platform::Paths& paths = program_.machine().paths();
    const HostFolders host = HostFoldersOfRun(program_.registry());
    if (!host.rootPath.empty() && paths.overlap(target, host.rootPath) == Overlap::Same) {
        return host.rootPath;
    }
    for (const std::string& folder : host.copied) {
        const Overlap overlap = paths.overlap(target, folder);
        if (overlap == Overlap::Same || overlap == Overlap::Inside) {
            return folder;
        }
    }
    return {};
}

bool BackupRun::checksPass(RunContext& run) {
    Localisation& lang = program_.localisation();
    platform::FileSystem& files = program_.machine().files();

    const BackupOptions options = window_.backupOptions();
    std::string target = options.BackupTargetPath;
    if (Len(target) < 3) {
        return refuse(lang.LoadOwnString(msg::kNoTargetSilent), lang.mymyLoadString(msg::kSpecifyTarget));
    }
    if (!EndsWithBackslash(target)) {
        target = WithFinalBackslash(target);
        window_.setTargetText(target);
    }
    run.setTarget(target);
    if (const std::string folder = hostFolderHit(target); !folder.empty()) {
        const std::string text = "The backup target " + target + " overlaps the host server's folder " +
                                 folder +
                                 ": a backup there would replace the live files it copies. Choose a target "
                                 "outside the host server's folders.";
        return refuse(text, text);
    }
    if (!CanWriteToFolder(files, target)) {
        return refuse(lang.mymyLoadString(msg::kTargetNotWritableSilent) + target,
                      lang.mymyLoadString(msg::kTargetNotWritable));
    }
    const std::string& local = options.LocalBackupPath;
    if (options.UseTwoHopMethod && Len(local) < 3) {
        return refuse(lang.LoadOwnString(msg::kTwoHopWithoutLocalFolderSilent),
                      lang.LoadOwnString(msg::kTwoHopWithoutLocalFolder));
    }
    if (platform::equalsNoCase(local, target)) {
        return refuse(lang.LoadOwnString(msg::kTwoHopFolderIsTargetSilent),
                      lang.mymyLoadString(msg::kTwoHopFolderIsTarget));
    }
    // A test that cannot be made counts as passed: the run goes on and meets the target itself.
    if (!run.test([&] { return files.folderExists(target); })) {
        // Shown in silent runs too. A silent run would be left with an open window and nobody to
        // use it, so it ends instead (nothing was backed up: exit code 2).
        program_.ui().messageBox(lang.mymyLoadString(msg::kSelectExistingFolder), ui::vbOKOnly, kProgramName);
        if (program_.SilentMode) {
            program_.ExitProgram();
        }
        return false;
    }
    return true;
}

void BackupRun::prepare(RunContext& run) {
    program_.ui().setBusy(true);
    window_.runStarted();

    removeOldManifest(run);
    writeVersionFile(run);

    BackupLog& log = program_.log();
    run.attempt([&] { log.StartLog(log.GenerateNewLogFileName()); });
    if (!log.isOpen()) {
        // A run without its log has nothing an administrator can read afterwards: it counts as a
        // failed run, and the event log says why.
        const platform::Error cause =
            log.openFailure().value_or(platform::Error(platform::kPathFileAccessError));
        const platform::Error failure(cause.number(), "The backup log " + log.LogFileName() +
                                                          " could not be created: " + cause.description());
        run.fail(failure);
        if (!run.silent()) {
            AttemptQuietly([&] { program_.LogEvent(failure.description(), platform::EventType::Error); });
        }
    }
    run.log("Starting disaster reocovery backup at: " +
            program_.machine().formats().generalDate(program_.machine().clock().localNow()));

    platform::EventLogWriter& writer = window_.eventLogWriter();
    run.attempt([&] { writer.setMode(1); });
    run.attempt([&] { writer.setApplicationName(kProgramName); });
    if (run.silent()) {
        run.log("Backing up in silent mode");
        run.attempt([&] { writer.reportInformation(1); });
    }
    // What start-up had to say before there was a log (an unattended run's rights pre-check that
    // dropped the message backup): its error lines count among this run's.
    log.WriteHeldLines();
}

void BackupRun::removeOldManifest(RunContext& run) {
    platform::FileSystem& files = program_.machine().files();
    const std::string path = run.target() + kManifestFile;
    if (run.test([&] { return files.fileExists(path); })) {
        run.attempt([&] { files.deleteFile(path, true); });
    }
}

void BackupRun::writeVersionFile(RunContext& run) {
    HostVersion version;
    run.attempt([&] { version = ReadHostVersion(program_.registry()); });

    platform::FileSystem& files = program_.machine().files();
    const std::string path = run.target() + kVersionInfoFile;
    if (run.test([&] { return files.fileExists(path); })) {
        run.attempt([&] { files.deleteFile(path, false); });
    }
    bool created = false;
    bool written = false;
    run.attempt([&] {
        const std::string text = "[VersionInfo]\r\nMajor=" + std::to_string(version.Major) +
                                 "\r\nMinor=" + std::to_string(version.Minor) +
                                 "\r\nBuild=" + std::to_string(version.Build) +
                                 "\r\nRev=" + std::to_string(version.Rev) + "\r\n";
        auto file = files.open(path, platform::OpenMode::Write);
        created = true;
        file->write(program_.machine().codePage().toAnsi(text));
        file->close();
        written = true;
    });
    // A version file cut short would describe no version, or a wrong one, to whoever restores the
    // backup: it goes, and its failure is reported as above.
    if (created && !written) {
        AttemptQuietly([&] { files.deleteFile(path, true); });
    }
    if (written) {
        run.wrote(path);
    }
}

void BackupRun::runSteps(RunContext& run) {
    for (std::string& part : run.window().droppedParts()) {
        run.missing(std::move(part));
    }
    for (const BackupStep& step : steps_) {
        const BackupOptions options = run.options();
        if (step.condition != nullptr && !step.condition(options)) {
            continue;
        }
        if (step.progress) {
            run.setProgress(*step.progress);
        }
        if (!step.action) {
            continue;
        }
        const int before = reportedFailures(run);
        run.attempt([&] { step.action(run); });
        // Any failure of a step may have cost its part a file; the part is named missing rather
        // than have the backup vouch for what it may lack.
        if (!step.part.empty() && reportedFailures(run) > before) {
            run.missing(std::string(step.part));
        }
    }
}

int BackupRun::reportedFailures(RunContext& run) {
    // The run's own failures, and the error lines steps write in their own words.
    return run.failures() + program_.log().LogErrorCount();
}

void BackupRun::writeManifest(RunContext& run) {
    platform::Machine& machine = program_.machine();
    BackupLog& log = program_.log();
    run.attempt([&] {
        const int failed = log.LogErrorCount() + run.unloggedFailures();
        run.manifest().write(machine.files(), machine.paths(), run.target(), log.LogFileName(),
                             machine.formats().generalDate(machine.clock().localNow()), failed,
                             [&](const platform::Error& e) { run.fail(e); });
    });
}

void BackupRun::finish(RunContext& run) {
    platform::Machine& machine = program_.machine();
    RegistryAPI& registry = program_.registry();
    BackupLog& log = program_.log();

    std::string digits;
    run.attempt(
        [&] { digits = platform::RegionalFormats::vbFormat(machine.clock().localNow(), "YYYYMMDDHHNNSS"); });
    if (run.test([&] { return !registry.KeyExists(HKEY_LOCAL_MACHINE, kLastTimeRunKey); })) {
        run.attempt([&] { registry.CreateKey(HKEY_LOCAL_MACHINE, kLastTimeRunKey); });
    }
    run.attempt([&] {
        registry.SetRegValue(HKEY_LOCAL_MACHINE, kLastTimeRunKey, kLastTimeRunValue, REG_SZ, digits);
    });
    writeManifest(run);
    run.log("Finished disaster reocovery backup at: " +
            machine.formats().generalDate(machine.clock().localNow()));
    // The log in the target is complete up to here, so the off-site snapshot holds it; the copy
    // adds its own lines after it.
    CopyOffsite(run);
    run.attempt([&] { log.CloseLog(); });

    program_.ui().setBusy(false);
    window_.runFinished();
    // Failures whose lines were lost because no log was open count as errors of the run too.
    program_.markRunFinished(log.LogErrorCount() > 0 || run.unloggedFailures() > 0);

    if (!run.silent()) {
        Localisation& lang = program_.localisation();
        const std::string text = lang.mymyLoadString(msg::kBackupComplete) +
                                 std::to_string(log.LogErrorCount()) +
                                 lang.mymyLoadString(msg::kErrorsPressOkToView);
        if (program_.ui().messageBox(text, ui::vbOKCancel, lang.mymyLoadString(msg::kBackupCompleteTitle)) ==
            ui::vbOK) {
            ui::StartForUser(program_.ui(), machine.processes(), "notepad", log.LogFileName(), kProgramName,
                             [&] {
                                 return StartProgram(machine.processes(), "notepad " + log.LogFileName(),
                                                     platform::kMaximizedFocus);
                             });
        }
        return;
    }
    run.attempt([&] { window_.eventLogWriter().reportInformation(2); });
    program_.ExitProgram();
}

} // namespace ravenhold

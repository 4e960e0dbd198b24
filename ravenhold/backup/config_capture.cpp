#include "ravenhold/backup/config_capture.h"

#include <cstdint>

#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "ravenhold/backup/backup_layout.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/backup/step_table.h"
#include "ravenhold/common/external_program.h"
#include "ravenhold/program.h"

namespace ravenhold {

namespace {

constexpr char kQuote = '"';

platform::FileSystem& files(RunContext& run) {
    return run.program().machine().files();
}

// The main window follows each long copy of a host folder while the run waits for it.
platform::CopyObserver progress(RunContext& run) {
    return run.hostFolderObserver();
}

bool keyExists(RunContext& run, const std::string& key) {
    return run.test([&] { return run.program().registry().KeyExists(HKEY_LOCAL_MACHINE, key); });
}

// A REG_SZ value; empty when the key or value is missing, and left empty when the read fails.
std::string readString(RunContext& run, const std::string& key, const std::string& name) {
    std::string text;
    run.attempt([&] {
        text = run.program().registry().GetRegValue(HKEY_LOCAL_MACHINE, key, name, REG_SZ, "").toText();
    });
    return text;
}

// The installation root of the host server. Read by every step that needs it; nothing in the run
// changes it in between.
std::string rootPath(RunContext& run) {
    return readString(run, kRootPathKey, kRootPathValue);
}

// regedit /e "FILE" "HKEY_LOCAL_MACHINE\BRANCH" in a normal window, waited for without a time-out. The
// editor's own result is not examined; a program that cannot be started is reported and not waited for.
// The previous run's export goes first, so that the file found afterwards is the editor's of this run;
// an export that leaves no file, or a previous one that could not be removed, leaves `part` missing
// from the backup.
void exportBranch(RunContext& run, const std::string& file, const std::string& branch, const char* part) {
    const bool removed = run.removeEarlier(file);
    std::string commandLine = "regedit /e ";
    commandLine += kQuote + file + kQuote + ' ' + kQuote + "HKEY_LOCAL_MACHINE\\" + branch + kQuote;
    run.attempt([&] {
        platform::Processes& processes = run.program().machine().processes();
        const std::uint32_t processId = StartProgram(processes, commandLine, platform::kNormalFocus);
        WaitForProgramExit(processes, processId, -1);
    });
    if (removed) {
        run.wrote(file);
    }
    run.expect(part, file);
}

struct SwitchKey {
    const char* subKey;
    const char* copyLine;
    const char* missingLine;
};

// In the order they are copied. The third line's spelling is the system's own.
constexpr SwitchKey kSwitchKeys[] = {
    {kSwitchSubKeys[0],
     "    Backing up default active switch file:", "(error) switch file not found on hard drive"},
    {kSwitchSubKeys[1],
     "    Backing up active switch file 1 :", "(error) switch file not found on hard drive"},
    {kSwitchSubKeys[2],
     "    Backing up active switch file 2 :", "(error) swtich file not found on hard drive"},
};

} // namespace

void ExportHostRegistry(RunContext& run) {
    run.log("    Backing up registry to: " + run.target() + "KovraReg.REG");
    exportBranch(run, run.target() + kHostRegistryEntry.name, kHostRegistryEntry.hostPart,
                 backup_part::kRegistry);
}

void ExportTelephonyBranch(RunContext& run) {
    if (keyExists(run, kTelephonyKey)) {
        run.log("    Backing up the Halvex TSP branch to:" + run.target() + kTelephonyRegistryEntry.name);
        exportBranch(run, run.target() + kTelephonyRegistryEntry.name, kTelephonyRegistryEntry.hostPart,
                     backup_part::kTelephonyRegistry);
    } else {
        run.log("    No Halvex TSP branch detected, skipping...");
    }
}

void CopyRoutingRules(RunContext& run) {
    const std::string source = rootPath(run) + kRoutingRulesEntry.hostPart;
    if (run.test([&] { return files(run).fileExists(source); })) {
        run.log("    Backing up routing rules");
        run.attempt([&] {
            files(run).copyFile(source, run.target() + kRoutingRulesEntry.name, true, run.hashingObserver());
        });
    }
}

void CopySwitchFiles(RunContext& run) {
    const std::string configurationPath = readString(run, kInitializationKey, kConfigurationFilePathValue);
    for (const SwitchKey& sw : kSwitchKeys) {
        const std::string key = std::string(kInitializationKey) + "\\" + sw.subKey;
        if (!keyExists(run, key)) {
            continue;
        }
        const std::string name = readString(run, key, kSwitchFileValue);
        run.log(sw.copyLine + configurationPath + name);
        const std::string source = configurationPath + name;
        if (run.test([&] { return files(run).fileExists(source); })) {
            run.attempt(
                [&] { files(run).copyFile(source, run.target() + name, true, run.hashingObserver()); });
        } else {
            run.log(sw.missingLine);
        }
    }
    run.log("    Backing up all TWD files");
    // No matching file is a failure of the copy, reported like any other.
    run.attempt([&] {
        files(run).copyFile(configurationPath + kToneFilesEntry.name, run.target(), true,
                            run.hashingObserver());
    });
}

void CopyGreetings(RunContext& run) {
    const std::string root = rootPath(run);

    run.log("    Backing up StreamFiles folder");
    const std::string streamFiles = run.target() + kStreamFilesEntry.name;
    const std::string streamSource = root + kStreamFilesEntry.hostPart;
    if (run.destinationApart(streamSource, streamFiles)) {
        if (run.test([&] { return files(run).folderExists(streamFiles); })) {
            run.attempt([&] { files(run).deleteFolder(streamFiles, true); });
        }
        run.attempt([&] { files(run).copyFolder(streamSource, streamFiles, true, progress(run)); });
    }

    run.log("    Copying out system greetings for default objects");
    const std::string defaultConfig = run.target() + kDefaultConfigEntry.name;
    const std::string defaultSource = root + kDefaultConfigEntry.hostPart;
    if (run.destinationApart(defaultSource, defaultConfig)) {
        if (run.test([&] { return files(run).folderExists(defaultConfig); })) {
            // Read-only files are not forced: they stay, and the delete reports the first of them.
            run.attempt([&] { files(run).deleteFolder(defaultConfig, false); });
        }
        run.attempt([&] { files(run).copyFolder(defaultSource, defaultConfig, true, progress(run)); });
    }
}

void CopyEventMonitoringDatabase(RunContext& run) {
    if (!keyExists(run, kEventMonitoringKey)) {
        return;
    }
    const std::string servicePath = readString(run, kEventMonitoringKey, kEventMonitoringPathValue);
    if (servicePath.empty()) {
        return;
    }
    const std::string database = EventMonitoringDatabaseFolder(servicePath, rootPath(run));

    const std::string copy = run.target() + kEventMonitoringEntry.name;
    if (!run.destinationApart(database, copy)) {
        return;
    }
    if (run.test([&] { return files(run).folderExists(copy); })) {
        run.attempt([&] { files(run).deleteFolder(copy, true); });
    }
    // The service may be installed without its database yet: these two fail without a line.
    run.attemptQuietly([&] { files(run).createFolder(copy); });
    // Into an existing folder, a folder copy merges: the contents of `database` land in `copy`.
    run.attemptQuietly([&] { files(run).copyFolder(database, copy, true, progress(run)); });
    run.log("    Copying EMS Database file out from: " + database);
}

void InstallConfigCapture(CaptureSteps& steps) {
    steps.exportHostRegistry = ExportHostRegistry;
    steps.exportTelephonyBranch = ExportTelephonyBranch;
    steps.copyRoutingRules = CopyRoutingRules;
    steps.copySwitchFiles = CopySwitchFiles;
    steps.copyGreetings = CopyGreetings;
    steps.copyEventMonitoringDatabase = CopyEventMonitoringDatabase;
}

} // namespace ravenhold

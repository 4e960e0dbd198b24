#include "ravenhold/startup/form_load.h"

#include <iostream>
#include <optional>

#include "ravenhold/common/vb_text.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/log/error_line.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/command_line.h"
#include "ravenhold/startup/main_form.h"
#include "ravenhold/startup/probes.h"
#include "ravenhold/startup/startup_checks.h"

namespace ravenhold {

StartUp::StartUp(Program& program) : program_(program) {}

bool StartUp::step(const std::function<void()>& statement) {
    bool abandoned = false;
    Attempt(statement, [&](const platform::Error& e) {
        if (!program_.SilentMode) {
            AttemptQuietly([&] {
                program_.log().WriteLogLine("(error) in form load routine: " + e.description(), true);
            });
            return;
        }
        AttemptQuietly([&] {
            Localisation& lang = program_.localisation();
            program_.LogEvent(lang.mymyLoadString(33) + e.description() + lang.mymyLoadString(3) +
                                  std::to_string(e.number()),
                              platform::EventType::Error);
        });
        abandoned = true;
    });
    return !abandoned;
}

void StartUp::clearReadOnlyProgramFiles() {
    platform::FileSystem& files = program_.machine().files();
    const std::string folder = WithFinalBackslash(program_.programFolder());
    // Each file on its own: one that cannot be changed (another user's, say) is left as it is, and
    // start-up goes on. The event log hears of them once.
    std::string skipped;
    std::optional<platform::Error> firstFailure;
    for (const platform::FolderEntry& entry : files.listFolder(folder)) {
        if (entry.isFolder || (entry.attributes & platform::kAttrReadOnly) == 0) {
            continue;
        }
        Attempt(
            [&] {
                files.setAttributes(folder + entry.name,
                                    entry.attributes & ~static_cast<std::uint32_t>(platform::kAttrReadOnly));
            },
            [&](const platform::Error& e) {
                skipped += (skipped.empty() ? "" : ", ") + entry.name;
                if (!firstFailure) {
                    firstFailure = e;
                }
            });
    }
    if (firstFailure) {
        AttemptQuietly([&] {
            program_.LogEvent("The read-only mark of these files in " + folder + " could not be cleared: " +
                                  skipped + " (" + firstFailure->description() + ")",
                              platform::EventType::Warning);
        });
    }
}

bool StartUp::hiveReadable() {
    try {
        program_.machine().registry().keyExists("SOFTWARE");
        return true;
    } catch (const platform::Error& e) {
        if (e.number() != platform::kRegistryCorrupt) {
            return true; // not a damaged hive: the steps meet and report it themselves
        }
        const std::string text = "The registry cannot be read: " + e.description();
        std::cerr << program_.ExeName() << ": " << text << std::endl;
        AttemptQuietly([&] { program_.LogEvent(text, platform::EventType::Error); });
        if (!program_.SilentMode) {
            AttemptQuietly([&] { program_.ui().messageBox(text, ui::vbOKOnly, kProgramName); });
        }
        return false;
    }
}

void StartUp::Form_Load() {
    Program& p = program_;
    MainForm& window = p.mainForm();
    StartupChecks checks(p);
    platform::Paths& paths = p.machine().paths();

    // Every check below draws its conclusions from the registry: a damaged hive would read as a
    // missing host server or a wrong version. It is reported as what it is, and nothing runs.
    p.SilentMode = p.CommandLineHas(kSwitchSilent);
    if (!hiveReadable()) {
        window.ExitProgram();
    }

    const std::function<void()> steps[] = {
        // 1. The temporary folder, and whether the program runs from read-only media.
        [&] { p.AppFolderReadOnly = EnsureTempFolder(p.machine().files(), p.programFolder()); },
        // 2. The program's folder becomes the current directory: its drive first, then the folder
        // (a folder without a drive letter fails here).
        [&] {
            const std::string folder = p.programFolder();
            paths.changeDrive(folder.empty() ? '\0' : folder.front());
            paths.changeDirectory(folder);
        },
        // 3. Everything from here on runs below normal priority.
        [&] { SetProcessPriority(p.machine().processes(), platform::kBelowNormalPriority); },
        // 4, 5. Language and captions.
        [&] { p.localisation().InitalizeLanguages(); },
        [&] { window.frmMain_Auto_Init(); },
        // 6, 7.
        [&] { p.SilentMode = p.CommandLineHas(kSwitchSilent); },
        [&] { p.LocalHostVersion = ReadHostVersion(p.registry()); },
        // 8 to 13: start-up checks.
        [&] {
            if (!p.CommandLineHas(kSwitchSkipVerCheck)) {
                checks.HostVersionQualification();
            }
        },
        [&] { checks.FailoverWarning(); },
        [&] { checks.MessageStoreBackEnd(); },
        [&] { checks.RegisterEventSourceFirstSet(); },
        [&] { checks.HostRunningCheck(); },
        [&] {
            if (!p.SilentMode) {
                checks.StartupNotices();
            }
        },
        // 14.
        [&] { clearReadOnlyProgramFiles(); },
        // 15. The saved options.
        [&] { window.ReadRegistryInfo(); },
        // 16 to 18.
        [&] { checks.RegisterEventSourceSecondSet(); },
        [&] { checks.Exchange2007Mailstores(); },
        [&] { checks.CertificateOption(); },
    };
    for (const auto& statement : steps) {
        if (!step(statement)) {
            // A silent start-up abandoned after a failure: no backup, and nobody to show the
            // window to.
            window.ExitProgram();
        }
    }

    // 19.
    p.markStartupComplete();
    if (p.SilentMode) {
        window.cmdBackup_Click();
        return;
    }
    step([&] {
        if (p.launchVersionScript) {
            p.launchVersionScript();
        }
    });
}

} // namespace ravenhold

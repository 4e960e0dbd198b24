#include "ravenhold/startup/form_load.h"

#include <iostream>
#include <optional>

#include "ravenhold/common/vb_text.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/message_catalogue.h"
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
            program_.LogEvent(lang.mymyLoadString(msg::kFormLoadError) + e.description() +
                                  lang.mymyLoadString(msg::kNumberEquals) + std::to_string(e.number()),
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

    // The steps of start-up in their order, each named for what it does. A step that fails is
    // reported (step()); a silent start-up ends there, an interactive one goes on.
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"temporary folder, and whether the program runs from read-only media",
         [&] { p.AppFolderReadOnly = EnsureTempFolder(p.machine().files(), p.programFolder()); }},
        // Its drive first, then the folder: a folder without a drive letter fails here.
        {"the program's folder as the current directory",
         [&] {
             const std::string folder = p.programFolder();
             paths.changeDrive(folder.empty() ? '\0' : folder.front());
             paths.changeDirectory(folder);
         }},
        {"below-normal priority for everything after",
         [&] { SetProcessPriority(p.machine().processes(), platform::kBelowNormalPriority); }},
        {"languages", [&] { p.localisation().InitalizeLanguages(); }},
        {"captions", [&] { window.frmMain_Auto_Init(); }},
        {"silent mode", [&] { p.SilentMode = p.CommandLineHas(kSwitchSilent); }},
        {"the host server's version", [&] { p.LocalHostVersion = ReadHostVersion(p.registry()); }},
        {"version qualification",
         [&] {
             if (!p.CommandLineHas(kSwitchSkipVerCheck)) {
                 checks.HostVersionQualification();
             }
         }},
        {"fail-over warning", [&] { checks.FailoverWarning(); }},
        {"message store back end", [&] { checks.MessageStoreBackEnd(); }},
        {"event sources, first set", [&] { checks.RegisterEventSourceFirstSet(); }},
        {"host running", [&] { checks.HostRunningCheck(); }},
        {"start-up notices",
         [&] {
             if (!p.SilentMode) {
                 checks.StartupNotices();
             }
         }},
        {"read-only marks of the program's files", [&] { clearReadOnlyProgramFiles(); }},
        {"the saved options", [&] { window.ReadRegistryInfo(); }},
        {"event sources, second set", [&] { checks.RegisterEventSourceSecondSet(); }},
        {"Exchange 2007 mail stores", [&] { checks.Exchange2007Mailstores(); }},
        {"certificate option", [&] { checks.CertificateOption(); }},
    };
    for (const Step& each : steps) {
        if (!step(each.run)) {
            // A silent start-up abandoned after a failure: no backup, and nobody to show the
            // window to. Standard error says where, for whoever reads the scheduler's output.
            std::cerr << p.ExeName() << ": start-up ended at its step \"" << each.name << "\"" << std::endl;
            window.ExitProgram();
        }
    }

    // Start-up is complete: the silent run starts, or the window is shown.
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

#include "ravenhold/update/update_check.h"

#include <cctype>

#include "platform/core/error.h"
#include "platform/http/http.h"
#include "platform/shell/shell.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/common/external_program.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/tools_site.h"
#include "ravenhold/log/error_line.h"
#include "ravenhold/program.h"
#include "ravenhold/ui/outside_program.h"
#include "ravenhold/update/downloads_list.h"

namespace ravenhold {

namespace {

constexpr const char* kModule = "modUpdateCheck";

} // namespace

UpdateCheck::UpdateCheck(Program& program) : program_(program) {}

std::string UpdateCheck::RunningVersion() {
    return std::to_string(RH_VERSION_MAJOR) + "." + std::to_string(RH_VERSION_MINOR) + "." +
           std::to_string(RH_VERSION_PATCH);
}

std::string UpdateCheck::homePageAddress() const {
    return program_.localisation().toolsSiteAddress() + std::string(kHomePagePath);
}

void UpdateCheck::checkForUpdatedVersion_Foreground(const std::string& homePage, const std::string& title) {
    ui::UiPort& ui = program_.ui();
    const auto report = [&](const platform::Error& e) {
        ui.messageBox("Error " + std::to_string(e.number()) + " (" + e.description() +
                          ") in procedure checkForUpdatedVersion_Foreground of Module " + kModule,
                      ui::vbOKOnly, kProgramName);
    };
    const std::string toolsSite = program_.localisation().toolsSiteAddress();
    std::string published;
    std::string current;
    Attempt([&] { published = GetPublishedVersion(homePage, title); }, report);
    Attempt([&] { current = PadVersionString(RunningVersion()); }, report);
    if (published.empty()) {
        Attempt(
            [&] {
                ui.messageBox("Unable to contact application home page to check for version.  You can access "
                              "the home page and check for updated versions of all Halvex Kovra tools by "
                              "going to " +
                                  HostNameOfAddress(toolsSite),
                              ui::vbOKOnly, kProgramName);
            },
            report);
        return;
    }
    if (current >= published) {
        Attempt(
            [&] {
                ui.messageBox("You have the most up to date version of this tool installed", ui::vbOKOnly,
                              kProgramName);
            },
            report);
        return;
    }
    ui::MsgBoxResult answer = ui::vbCancel;
    Attempt(
        [&] {
            answer = ui.messageBox("An updated version of this tool is available on " +
                                       HostNameOfAddress(toolsSite) +
                                       ".  Click OK to open the application home page now",
                                   ui::vbOKCancel, "Updated version is available");
        },
        report);
    if (answer == ui::vbOK) {
        // ShellExecute answers its failure instead of raising it, so it is no error of the check; the
        // person who chose OK is told that the browser did not come up.
        platform::Machine& machine = program_.machine();
        ui::StartForUser(ui, machine.processes(), platform::openerOf(homePage), homePage, kProgramName,
                         [&] { return machine.shell().open(homePage, program_.programFolder(), 0); });
    }
}

void UpdateCheck::LaunchVersionScript(const std::string& homePage, const std::string& title) {
    AttemptQuietly([&] {
        std::string folder = program_.programFolder();
        if (!folder.empty() && folder.back() == '\\') {
            folder.pop_back();
        }
        // The script's path is quoted: the program folder usually holds blanks ("Program Files"),
        // and an unquoted path would first be tried as "C:\Program".
        std::string command = "\"" + folder + "\\test.bat\" " + RunningVersion() + " " + homePage;
        if (title.size() > 1) {
            command += " \"" + title + "\"";
        }
        StartProgram(program_.machine().processes(), command, platform::kMinimizedFocus);
    });
}

std::string UpdateCheck::GetPublishedVersion(const std::string& homePage, const std::string& title) {
    std::string result;
    AttemptQuietly([&] {
        const std::string toolsSite = program_.localisation().toolsSiteAddress();
        if (homePage.size() < toolsSite.size()) {
            return;
        }
        const std::string document = DownloadText(toolsSite + std::string(kDownloadsListPath), 0);
        if (document.size() < 10) {
            return;
        }
        const std::string path = homePage.substr(toolsSite.size());
        const std::string key = (title.size() > 1 ? title : std::string()) + "^" + path + "^ifram_a";
        const std::string version = VersionInDownloadsList(document, key);
        result = PadVersionString(version);
    });
    return result;
}

std::string UpdateCheck::DownloadText(const std::string& address, int accessType) {
    (void)accessType; // 0: the system's configured proxy, which is what the HTTP facility uses
    std::string text;
    AttemptQuietly([&] {
        const platform::HttpDownload download = program_.machine().http().download(address, kDownloadAgent);
        text = program_.machine().codePage().fromAnsi(download.body);
    });
    return text;
}

std::string UpdateCheck::PadVersionString(const std::string& version) {
    if (version.size() < 4) {
        return {};
    }
    std::string padded;
    const bool done = Attempt([&] { padded = PaddedVersion(version); },
                              [&](const platform::Error& e) {
                                  program_.ui().messageBox(CommonErrorLine("(error):", e, "PadVersionString",
                                                                           OwnerKind::Module, kModule),
                                                           ui::vbOKOnly, kProgramName);
                              });
    return done ? padded : std::string();
}

} // namespace ravenhold

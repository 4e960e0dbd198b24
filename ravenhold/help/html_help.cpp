/*
 * Picks the help file for the current language and passes it to a viewer set from outside. Steps
 * that may fail run in AttemptQuietly, so that the next fallback or step still follows. The handle
 * kept by the last opening is the one the closing step uses.
 */
#include "ravenhold/help/html_help.h"

#include <thread>
#include <utility>

#include "ravenhold/common/attempt.h"
#include "ravenhold/common/vb_text.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/program.h"

namespace ravenhold {

namespace {

constexpr const char* kHelpFileBase = "Pelx";
constexpr std::chrono::milliseconds kCloseWait{500};

} // namespace

HtmlHelp::HtmlHelp(Program& program)
    : sleep([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }), program_(program) {}

std::string HtmlHelp::getHelpFileName() {
    std::string folder;
    AttemptQuietly([&] { folder = program_.programFolder(); });
    // Without a folder the names stay bare, such as Pelx_ENU.chm, with no backslash in front.
    const std::string base = (folder.empty() ? folder : WithFinalBackslash(folder)) + kHelpFileBase;
    std::string path;
    bool found = false;
    // For code DEU the name tested ends in Pelx_DEU.chm. If a call in here fails, found stays
    // false and the English file is tried.
    AttemptQuietly([&] {
        Localisation& lang = program_.localisation();
        path = base + "_" + lang.LanguageCodeFromId(lang.CurrentLanguageId()) + ".chm";
        found = program_.machine().files().fileExists(path);
    });
    if (found) {
        return path;
    }
    AttemptQuietly([&] {
        path = base + "_ENU.chm";
        found = program_.machine().files().fileExists(path);
    });
    if (found) {
        return path;
    }
    return base + ".chm";
}

void HtmlHelp::showCHMHelp(const std::string& helpFile, const std::string& topic) {
    AttemptQuietly([&] {
        if (viewer_ != nullptr) {
            // A result of 0 replaces an older handle too, and CloseCHMHelp() then closes nothing.
            HelpWindow = viewer_->showHelpFile(helpFile, topic);
        }
    });
}

std::string HtmlHelp::topicOfWindow(const std::string& windowName) {
    // The topics every language's help file has; the main window's is the default topic.
    static const std::pair<const char*, const char*> topics[] = {
        {"frmSchedule", "schedule.html"},
        {"TaskProperties", "schedule.html"},
        {"frmRestoreConfirm", "restore.html"},
    };
    for (const auto& [window, topic] : topics) {
        // The match is exact, including case.
        if (windowName == window) {
            return topic;
        }
    }
    return {};
}

void HtmlHelp::CloseCHMHelp() {
    AttemptQuietly([&] {
        // The user may have closed the window since, so the viewer is asked about the stored
        // handle first.
        if (viewer_ != nullptr && HelpWindow != 0 && viewer_->isWindow(HelpWindow)) {
            viewer_->closeWindow(HelpWindow);
        }
    });
    // The viewer gets half a second to close before the process ends.
    if (sleep) {
        sleep(kCloseWait);
    }
}

} // namespace ravenhold

#pragma once
// The program's compiled help (module mdlHTMLHelp): which help file belongs to the current
// language, opening it in the help window, and closing that window when the program ends.
//
// Help files lie in the program's folder: "Pelx_" + language code + ".chm" for the current language
// (Pelx_DEU.chm), "Pelx_ENU.chm" as the English fallback and "Pelx.chm" as the last resort.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace ravenhold {

class Program;

// The window that shows a compiled help file (HtmlHelp, IsWindow, WM_CLOSE). The interactive
// program's is its own window over the help file's topics; without a screen there is none.
class HelpViewer {
public:
    virtual ~HelpViewer() = default;
    // Shows the help file (a Windows path) at `topic` (a path inside the file such as
    // "schedule.html"; "" for the file's default topic) and returns the window's handle, or 0 when
    // no window could be shown. There is one help window: while it is open it is brought to the
    // front and moved to the topic, and keeps its handle. A file that cannot be read is reported by
    // the viewer itself.
    virtual std::intptr_t showHelpFile(const std::string& helpFile, const std::string& topic) = 0;
    // Whether `window` is a help window that is still open.
    virtual bool isWindow(std::intptr_t window) const = 0;
    // Closes the help window `window`.
    virtual void closeWindow(std::intptr_t window) = 0;
};

class HtmlHelp {
public:
    explicit HtmlHelp(Program& program);

    // The full path of the help file to show: the current language's when it exists, else the
    // English one when it exists, else the last resort (not tested).
    std::string getHelpFileName();
    // Opens the help file at `topic` ("" for its default topic) in the help window and keeps the
    // window's handle. Failures of the viewer are passed over.
    void showCHMHelp(const std::string& helpFile, const std::string& topic = "");
    // The topic that explains the window named `windowName` (a form's name, or the object name of
    // one of its dialogs), "" when the help has none of its own: its default topic then.
    static std::string topicOfWindow(const std::string& windowName);
    // Closes the help window when it is open, then waits half a second in every case.
    void CloseCHMHelp();

    // The handle of the last help window opened, 0 before the first.
    std::intptr_t HelpWindow = 0;

    // The viewer; none (the default) shows nothing.
    void setViewer(HelpViewer* viewer) { viewer_ = viewer; }
    // The half-second wait of CloseCHMHelp (tests measure it instead).
    std::function<void(std::chrono::milliseconds)> sleep;

private:
    Program& program_;
    HelpViewer* viewer_ = nullptr;
};

} // namespace ravenhold

#pragma once
// The program's loaded windows, in the order in which they loaded (the order a language switch
// re-captions them in). Each window is listed with its caption routine (<window>_Auto_Init: the
// language's fonts, then every caption from the message table). A window adds itself when it loads
// and removes itself when it unloads; the main window is listed for the whole life of the program.
// User-interface thread only; a listed form must stay alive until it is removed.

#include <algorithm>
#include <functional>
#include <vector>

#include "ravenhold/ui/controls.h"

namespace ravenhold::ui {

class WindowList {
public:
    struct Window {
        Form* form;
        // Empty when the window has no caption routine (a switch passes it over).
        std::function<void()> captionRoutine;
    };

    // Lists a window that has loaded. A window already listed keeps its place and takes the new
    // caption routine.
    void loaded(Form& form, std::function<void()> captionRoutine) {
        for (Window& window : windows_) {
            if (window.form == &form) {
                window.captionRoutine = std::move(captionRoutine);
                return;
            }
        }
        windows_.push_back({&form, std::move(captionRoutine)});
    }

    // Removes a window that unloads; a window not listed is ignored.
    void unloaded(const Form& form) {
        windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                      [&](const Window& window) { return window.form == &form; }),
                       windows_.end());
    }

    bool isLoaded(const Form& form) const {
        return std::any_of(windows_.begin(), windows_.end(),
                           [&](const Window& window) { return window.form == &form; });
    }

    // A copy, so that a caption routine may load or unload windows while the caller walks the list.
    std::vector<Window> windows() const { return windows_; }

    std::vector<Form*> forms() const {
        std::vector<Form*> forms;
        forms.reserve(windows_.size());
        for (const Window& window : windows_) {
            forms.push_back(window.form);
        }
        return forms;
    }

private:
    std::vector<Window> windows_;
};

} // namespace ravenhold::ui

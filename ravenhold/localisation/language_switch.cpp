#include "ravenhold/localisation/language_switch.h"

#include "ravenhold/common/attempt.h"

namespace ravenhold {

void SwitchLanguage(Localisation& localisation, const ui::WindowList& windows, ui::UiPort& ui,
                    int languageId) {
    AttemptQuietly([&] { ui.setBusy(true); });
    localisation.setCurrentLanguageId(languageId);
    AttemptQuietly([&] { localisation.InitalizeLanguages(); });
    // A copy of the list: a caption routine may load or unload a window.
    for (const ui::WindowList::Window& window : windows.windows()) {
        AttemptQuietly([&] { localisation.ApplyFormFonts(*window.form); });
        AttemptQuietly([&] {
            if (window.captionRoutine) {
                window.captionRoutine();
            }
        });
        // Every control of the view repaints itself when its model changes; nothing more to ask.
    }
    AttemptQuietly([&] { ui.setBusy(false); });
}

} // namespace ravenhold

#pragma once
// Switching the running program to another language: the language file of the new language is
// loaded and every loaded window takes the language's fonts and captions at once, in the order in
// which the program keeps its windows. Windows that are not loaded take it from their own caption
// routine when they load.

#include "ravenhold/localisation/localisation.h"
#include "ravenhold/ui/ui_port.h"
#include "ravenhold/ui/window_list.h"

namespace ravenhold {

// Shows the busy pointer, makes `languageId` the current language, runs InitalizeLanguages, then
// for each loaded window applies the fonts and runs its caption routine; restores the pointer in
// every case. A step that fails (a window without a caption routine, a language file that cannot be
// loaded) is passed over and the switch goes on.
void SwitchLanguage(Localisation& localisation, const ui::WindowList& windows, ui::UiPort& ui,
                    int languageId);

} // namespace ravenhold

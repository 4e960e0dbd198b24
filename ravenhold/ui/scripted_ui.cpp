#include "ravenhold/ui/scripted_ui.h"

#include "ravenhold/ui/controls.h"

namespace ravenhold::ui {

std::vector<std::string> ScriptedUi::boxTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : boxes) {
        texts.push_back(b.text);
    }
    return texts;
}

MsgBoxResult ScriptedUi::messageBox(std::string_view text, int style, std::string_view title) {
    MsgBoxResult answer = defaultAnswer(style);
    if (!boxAnswers.empty()) {
        answer = boxAnswers.front();
        boxAnswers.pop_front();
    }
    boxes.push_back(Box{std::string(text), style, std::string(title), answer});
    if (onMessageBox) {
        onMessageBox(boxes.back());
    }
    return answer;
}

std::optional<std::string> ScriptedUi::inputBox(std::string_view prompt, std::string_view, std::string_view) {
    inputPrompts.emplace_back(prompt);
    if (inputAnswers.empty()) {
        return std::nullopt;
    }
    auto answer = inputAnswers.front();
    inputAnswers.pop_front();
    return answer;
}

std::string ScriptedUi::selectFolder(bool restricted) {
    folderRequests.push_back(restricted);
    if (folderAnswers.empty()) {
        return {};
    }
    auto answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

void ScriptedUi::setBusy(bool b) {
    busy = b;
    busyChanges.push_back(b);
}

void ScriptedUi::doEvents() {
    ++doEventsCount;
    if (onDoEvents) {
        onDoEvents();
    }
}

void ScriptedUi::showModal(Form& form) {
    modalWindows.push_back(form.name());
    if (onShowModal) {
        onShowModal(form);
    }
}

void ScriptedUi::popupMenu(MenuItem& menu) {
    std::vector<std::string> captions;
    for (const MenuItem* entry : menu.entries) {
        captions.push_back(entry->caption());
    }
    popupMenus.push_back(std::move(captions));
    if (popupAnswers.empty()) {
        return;
    }
    const int index = popupAnswers.front();
    popupAnswers.pop_front();
    if (index >= 0 && static_cast<std::size_t>(index) < menu.entries.size()) {
        menu.entries[static_cast<std::size_t>(index)]->click();
    }
}

} // namespace ravenhold::ui

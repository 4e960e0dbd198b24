#pragma once
// The user-interface port of tests: it records every request and answers from a script. Answers not
// scripted are the boxes' default buttons, a cancelled input box and a cancelled folder picker.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ravenhold/ui/ui_port.h"

namespace ravenhold::ui {

class ScriptedUi : public UiPort {
public:
    struct Box {
        std::string text;
        int style = 0;
        std::string title;
        MsgBoxResult answer = vbOK;
    };

    // Answers for the next message boxes, input boxes and folder pickers, in order.
    std::deque<MsgBoxResult> boxAnswers;
    std::deque<std::optional<std::string>> inputAnswers;
    std::deque<std::string> folderAnswers;
    // Runs at every DoEvents (a test's stand-in for a user acting in the middle of a run).
    std::function<void()> onDoEvents;
    // Runs when a message box is shown, after it has been recorded.
    std::function<void(const Box&)> onMessageBox;
    // Runs while a window is shown modally (a test's stand-in for the user in that window); without
    // it the window is closed at once.
    std::function<void(Form&)> onShowModal;
    // The index of the entry the user picks from the next pop-up menus, in order; none queued
    // dismisses the menu.
    std::deque<int> popupAnswers;

    // What happened.
    std::vector<Box> boxes;
    std::vector<std::string> inputPrompts;
    std::vector<bool> folderRequests; // the `restricted` argument of each request
    std::vector<bool> busyChanges;
    std::vector<std::string> modalWindows; // the name of each window shown modally
    // The captions of the entries of each pop-up menu shown.
    std::vector<std::vector<std::string>> popupMenus;
    int doEventsCount = 0;
    bool busy = false;

    // The texts of the boxes shown, in order.
    std::vector<std::string> boxTexts() const;

    MsgBoxResult messageBox(std::string_view text, int style, std::string_view title) override;
    std::optional<std::string> inputBox(std::string_view prompt, std::string_view title,
                                        std::string_view defaultText) override;
    std::string selectFolder(bool restricted) override;
    void setBusy(bool busy) override;
    void doEvents() override;
    void showModal(Form& form) override;
    void popupMenu(MenuItem& menu) override;
};

} // namespace ravenhold::ui

#pragma once
// A user-interface port for the log and localisation tests: records message boxes and counts
// DoEvents; every box is answered with its default button.

#include <functional>
#include <string>
#include <vector>

#include "ravenhold/ui/ui_port.h"

namespace testing_support {

class RecordingUi : public ravenhold::ui::UiPort {
public:
    struct Box {
        std::string text;
        int style;
        std::string title;
    };
    std::vector<Box> boxes;
    int doEventsCount = 0;
    std::function<void()> onDoEvents;

    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const Box& b : boxes) {
            texts.push_back(b.text);
        }
        return texts;
    }

    ravenhold::ui::MsgBoxResult messageBox(std::string_view text, int style,
                                           std::string_view title) override {
        boxes.push_back({std::string(text), style, std::string(title)});
        return ravenhold::ui::defaultAnswer(style);
    }
    std::optional<std::string> inputBox(std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    std::string selectFolder(bool) override { return {}; }
    void setBusy(bool) override {}
    void doEvents() override {
        ++doEventsCount;
        if (onDoEvents) {
            onDoEvents();
        }
    }
};

} // namespace testing_support

#pragma once
// Windows as plain C++ form models: each window is an object holding its controls with their state
// (checked, enabled, caption, text, font) and its handlers. A thin Qt view binds widgets to these
// models both ways; tests drive the models directly.
//
// The toolkit rule the program relies on: changing a check box's value from code runs its click
// handling exactly as a user's click does, and nothing runs when the value does not change.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ravenhold::ui {

struct Font {
    std::string name = "MS Sans Serif"; // face name
    double size = 8.25;
    int charset = 1; // Windows character set number (1 = default)
    bool bold = false;
    bool operator==(const Font&) const = default;
};

// Something a view can watch: observers run after every change of the model's state.
class Observable {
public:
    using Observer = std::function<void()>;
    // Returns a token for removeObserver.
    int addObserver(Observer o) {
        observers_.emplace_back(++nextToken_, std::move(o));
        return nextToken_;
    }
    void removeObserver(int token) {
        std::erase_if(observers_, [token](const auto& p) { return p.first == token; });
    }

protected:
    void notify() const {
        auto copy = observers_; // an observer may remove itself
        for (const auto& [token, o] : copy) {
            o();
        }
    }

private:
    std::vector<std::pair<int, Observer>> observers_;
    int nextToken_ = 0;
};

class Control : public Observable {
public:
    explicit Control(std::string name) : name_(std::move(name)) {}
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const std::string& name() const { return name_; }

    bool enabled() const { return enabled_; }
    void setEnabled(bool e) { set(enabled_, e); }
    bool visible() const { return visible_; }
    void setVisible(bool v) { set(visible_, v); }

    // Controls without a font (a menu entry, a timer) answer false and ignore font changes.
    virtual bool hasFont() const { return true; }
    const Font& font() const { return font_; }
    void setFontName(const std::string& n) { set(font_.name, n); }
    void setFontCharset(int c) { set(font_.charset, c); }
    void setFont(const Font& f) { set(font_, f); }

protected:
    template <class T> void set(T& field, const T& value) {
        if (!(field == value)) {
            field = value;
            notify();
        }
    }

private:
    std::string name_;
    bool enabled_ = true;
    bool visible_ = true;
    Font font_;
};

// A control with a caption: label, frame, button, check box, menu entry.
class CaptionedControl : public Control {
public:
    using Control::Control;
    const std::string& caption() const { return caption_; }
    void setCaption(const std::string& c) { set(caption_, c); }

private:
    std::string caption_;
};

class Label : public CaptionedControl {
public:
    using CaptionedControl::CaptionedControl;
};

class Frame : public CaptionedControl {
public:
    using CaptionedControl::CaptionedControl;
};

class Button : public CaptionedControl {
public:
    using CaptionedControl::CaptionedControl;
    std::function<void()> onClick;
    // A user's press: runs the handler when the button is enabled.
    void click() {
        if (enabled() && onClick) {
            onClick();
        }
    }
};

class MenuItem : public CaptionedControl {
public:
    using CaptionedControl::CaptionedControl;
    bool hasFont() const override { return false; }
    bool isSeparator = false;
    std::function<void()> onClick;
    void click() {
        if (enabled() && onClick) {
            onClick();
        }
    }
    std::vector<MenuItem*> entries; // for a top-level menu
};

class CheckBox : public CaptionedControl {
public:
    using CaptionedControl::CaptionedControl;
    // 0 unchecked, 1 checked.
    int value() const { return value_; }
    // Runs the click handling when the value changes, exactly as a user's click does.
    void setValue(int v) {
        if (v == value_) {
            return;
        }
        value_ = v;
        notify();
        if (onClick) {
            onClick();
        }
    }
    // A user's click on an enabled box toggles it.
    void click() {
        if (enabled()) {
            setValue(value_ == 1 ? 0 : 1);
        }
    }
    std::function<void()> onClick;

private:
    int value_ = 0;
};

class TextBox : public Control {
public:
    using Control::Control;
    const std::string& text() const { return text_; }
    void setText(const std::string& t) { set(text_, t); }
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool r) { set(readOnly_, r); }

private:
    std::string text_;
    bool readOnly_ = false;
};

// A list of texts with at most one selected entry.
class ListBox : public Control {
public:
    using Control::Control;
    const std::vector<std::string>& items() const { return items_; }
    void addItem(const std::string& item) {
        items_.push_back(item);
        notify();
    }
    // Empties the list; the selection goes with it.
    void clear() {
        if (items_.empty() && listIndex_ == -1) {
            return;
        }
        items_.clear();
        listIndex_ = -1;
        notify();
    }
    // The selected position counted from 0, or -1 when nothing is selected.
    int listIndex() const { return listIndex_; }
    // Selects a position (-1: none); a change runs the click handling, as a user's selection does.
    void setListIndex(int index) {
        if (index < -1 || index >= static_cast<int>(items_.size()) || index == listIndex_) {
            return;
        }
        listIndex_ = index;
        notify();
        if (onClick && index >= 0) {
            onClick();
        }
    }
    // The selected entry's text; empty without a selection.
    std::string text() const {
        return listIndex_ >= 0 ? items_[static_cast<std::size_t>(listIndex_)] : std::string();
    }
    std::function<void()> onClick;

private:
    std::vector<std::string> items_;
    int listIndex_ = -1;
};

// A window: its caption and its controls in the window's control order.
class Form : public CaptionedControl {
public:
    using CaptionedControl::CaptionedControl;
    // Every control of the window in control order (for font adaptation and views).
    const std::vector<Control*>& controls() const { return controls_; }

protected:
    template <class C> C& add(C& c) {
        controls_.push_back(&c);
        return c;
    }

private:
    std::vector<Control*> controls_;
};

} // namespace ravenhold::ui

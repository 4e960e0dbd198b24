#pragma once
// The About window on the screen: a dialog bound to the frmAbout form model. The model holds every
// state; the dialog shows the captions and fonts and hands OK and the click on "Change Language"
// back to the model. The dialog ends when the model hides the window (OK) and unloads the window
// when the user closes it with the close box.
//
// Every widget carries its control's name as its object name (lblVersion, cmdOK, ...).

#include <QDialog>

#include <functional>
#include <utility>
#include <vector>

#include "ravenhold/ui/controls.h"

class QLabel;
class QPushButton;

namespace ravenhold {

class frmAbout;

class AboutView : public QDialog {
public:
    explicit AboutView(frmAbout& model, QWidget* parent = nullptr);
    ~AboutView() override;

    // Shows the dialog modally until the model hides or unloads the window.
    void runModal();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void watch(ui::Observable& observable, std::function<void()> update);
    QLabel* label(ui::Label& model);

    frmAbout& model_;
    std::vector<std::pair<ui::Observable*, int>> observers_;
    bool ending_ = false;
};

} // namespace ravenhold

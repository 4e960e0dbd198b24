#pragma once
// The restore's confirmation window on the screen: a dialog bound to the frmRestoreConfirm form model.
// The model holds every state; the dialog shows the question, the list of actions and the two
// buttons, and hands the buttons and the close box back to the model. The dialog ends when the model
// has the answer.
//
// Every widget carries its control's name as its object name (lstActions, cmdRestore, ...).

#include <QDialog>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ravenhold/ui/controls.h"

namespace ravenhold {

class frmRestoreConfirm;

class RestoreConfirmView : public QDialog {
public:
    explicit RestoreConfirmView(frmRestoreConfirm& model, QWidget* parent = nullptr);
    ~RestoreConfirmView() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void watch(ui::Observable& observable, std::function<void()> update);

    frmRestoreConfirm& model_;
    std::vector<std::pair<ui::Observable*, int>> observers_;
};

// Asks in the confirmation window whether to restore from `folder` with these actions; starts Qt for
// it (the caller has made sure that there is a display).
bool ConfirmRestoreInWindow(const std::string& folder, const std::vector<std::string>& actions, int& argc,
                            char** argv);

} // namespace ravenhold

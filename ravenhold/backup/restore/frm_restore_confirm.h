#pragma once
// The confirmation window of an interactive restore (frmRestoreConfirm) as a form model: the folder
// the host server is restored from, every action of the restore in its order (what each replaces),
// and the buttons "Restore" and "Cancel". Closing the window any other way is Cancel.

#include <string>
#include <vector>

#include "ravenhold/ui/controls.h"

namespace ravenhold {

class frmRestoreConfirm final : public ui::Form {
public:
    frmRestoreConfirm(const std::string& folder, const std::vector<std::string>& actions);

    ui::Label lblQuestion{"lblQuestion"};
    ui::ListBox lstActions{"lstActions"};
    ui::Button cmdRestore{"cmdRestore"};
    ui::Button cmdCancel{"cmdCancel"};

    void cmdRestore_Click();
    void cmdCancel_Click();
    // The window's close box.
    void Form_Unload();

    // The user has answered (either button, or the window was closed).
    bool answered() const { return answered_; }
    // The answer: restore.
    bool confirmed() const { return confirmed_; }

private:
    void answer(bool restore);

    bool answered_ = false;
    bool confirmed_ = false;
};

} // namespace ravenhold

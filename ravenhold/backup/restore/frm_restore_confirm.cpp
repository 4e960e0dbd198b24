/*
 * Holds the restore question and its answer, free of any screen code. Both buttons and the close
 * box lead to answer(), which keeps the first answer and ignores later ones.
 */
#include "ravenhold/backup/restore/frm_restore_confirm.h"

namespace ravenhold {

frmRestoreConfirm::frmRestoreConfirm(const std::string& folder, const std::vector<std::string>& actions)
    : ui::Form("frmRestoreConfirm") {
    add(lblQuestion);
    add(lstActions);
    add(cmdRestore);
    add(cmdCancel);
    setCaption("Ravenhold - Restore");
    lblQuestion.setCaption("Restore the host server from " + folder +
                           "? The restore does the following, replacing what the host holds now. The host "
                           "server must stay stopped until it has finished.");
    for (const std::string& action : actions) {
        lstActions.addItem(action);
    }
    cmdRestore.setCaption("&Restore");
    cmdCancel.setCaption("Cancel");
    cmdRestore.onClick = [this] { cmdRestore_Click(); };
    cmdCancel.onClick = [this] { cmdCancel_Click(); };
}

void frmRestoreConfirm::answer(bool restore) {
    // A close that follows a click on Restore arrives here as well; without this check it would
    // turn the yes into a no.
    if (answered_) {
        return;
    }
    answered_ = true;
    confirmed_ = restore;
    // Disabling the buttons notes on the form itself that the answer is final.
    cmdRestore.setEnabled(false);
    cmdCancel.setEnabled(false);
}

void frmRestoreConfirm::cmdRestore_Click() {
    answer(true);
}

void frmRestoreConfirm::cmdCancel_Click() {
    answer(false);
}

void frmRestoreConfirm::Form_Unload() {
    answer(false);
}

} // namespace ravenhold

// The restore's confirmation window on the screen: it shows the folder and every action, answers
// once, and restores only on the Restore button (Enter and the close box restore nothing).

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "ravenhold/backup/restore/frm_restore_confirm.h"
#include "ravenhold/backup/restore/qt/restore_confirm_view.h"

namespace {

using ravenhold::frmRestoreConfirm;
using ravenhold::RestoreConfirmView;

// The first test expects a count of 2 and compares row 1 with kActions[1], so a change in the
// number or order of these entries must be carried into it.
const std::vector<std::string> kActions = {
    "import D:\\KovraBackup\\KovraReg.reg into the registry",
    "copy D:\\KovraBackup\\Routing.rul to C:\\Kovra\\Support\\Routing.rul"};

// Finds a widget by type and object name together; renaming one in the view, or changing its
// class, makes the lookup yield null and records a failure.
template <class W> W* child(QWidget& window, const char* name) {
    W* w = window.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

TEST(RestoreConfirmView, ShowsTheFolderAndEveryAction) {
    frmRestoreConfirm model("D:\\KovraBackup\\", kActions);
    RestoreConfirmView view(model);
    // show() returns at once, where exec() would hold the test in the dialog's own event loop
    // until the window closed.
    view.show();
    EXPECT_EQ(view.objectName(), "frmRestoreConfirm");
    EXPECT_EQ(view.windowTitle(), "Ravenhold - Restore");
    EXPECT_TRUE(view.isModal());
    EXPECT_TRUE(child<QLabel>(view, "lblQuestion")->text().contains("D:\\KovraBackup\\"));
    QListWidget* list = child<QListWidget>(view, "lstActions");
    // Fatal on a mismatch, because item(1) below is null in a list of fewer than two rows.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text().toStdString(), kActions[1]);
    EXPECT_EQ(child<QPushButton>(view, "cmdRestore")->text(), "&Restore");
    // Cancel being the default button is what lets Enter decline in the next test.
    EXPECT_TRUE(child<QPushButton>(view, "cmdCancel")->isDefault());
}

TEST(RestoreConfirmView, RestoresOnlyOnTheRestoreButton) {
    // One user gesture and the answer it must leave in both the model and the dialog's result.
    struct Case {
        const char* name;
        std::function<void(RestoreConfirmView&)> user;
        bool confirmed;
    };
    const std::vector<Case> cases = {
        {"Restore",
         [](RestoreConfirmView& v) {
             QTest::mouseClick(child<QPushButton>(v, "cmdRestore"), Qt::LeftButton);
         },
         true},
        {"Cancel",
         [](RestoreConfirmView& v) { QTest::mouseClick(child<QPushButton>(v, "cmdCancel"), Qt::LeftButton); },
         false},
        {"Enter", [](RestoreConfirmView& v) { QTest::keyClick(&v, Qt::Key_Return); }, false},
        {"close box", [](RestoreConfirmView& v) { v.close(); }, false},
    };
    for (const Case& c : cases) {
        // A fresh model and view for each case, since a window takes only one answer.
        frmRestoreConfirm model("D:\\KovraBackup\\", kActions);
        RestoreConfirmView view(model);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view)) << c.name;
        c.user(view);
        // Checked apart from confirmed(), so that a declining case must show a recorded answer and
        // not merely the lack of a confirmation.
        EXPECT_TRUE(model.answered()) << c.name;
        EXPECT_EQ(model.confirmed(), c.confirmed) << c.name;
        EXPECT_EQ(view.result(), c.confirmed ? QDialog::Accepted : QDialog::Rejected) << c.name;
        EXPECT_FALSE(view.isVisible()) << c.name;
        // Answered once: the buttons are off.
        EXPECT_FALSE(child<QPushButton>(view, "cmdRestore")->isEnabled()) << c.name;
    }
}

} // namespace

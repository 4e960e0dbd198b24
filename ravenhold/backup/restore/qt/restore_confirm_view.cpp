/*
 * Shows the restore question in a modal dialog and brings back one answer. The constructor ties
 * each widget to its control in the model through watch(), and a click goes to the model first,
 * which decides whether the dialog may end. ConfirmRestoreInWindow creates the application, the
 * model and the view in that order, so the view is destroyed first and can still remove its
 * observers from the model.
 */
#include "ravenhold/backup/restore/qt/restore_confirm_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ravenhold/backup/restore/frm_restore_confirm.h"
#include "ravenhold/ui/qt/qt_text.h"

namespace ravenhold {

using ui::toQ;
using ui::toQFont;

RestoreConfirmView::RestoreConfirmView(frmRestoreConfirm& model, QWidget* parent)
    : QDialog(parent), model_(model) {
    setObjectName(toQ(model.name()));
    setModal(true);
    resize(720, 420);
    watch(model_, [this] { setWindowTitle(toQ(model_.caption())); });

    auto* rows = new QVBoxLayout(this);
    auto* question = new QLabel(this);
    question->setObjectName(toQ(model_.lblQuestion.name()));
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    watch(model_.lblQuestion, [this, question] {
        question->setText(toQ(model_.lblQuestion.caption()));
        question->setFont(toQFont(model_.lblQuestion.font()));
    });
    rows->addWidget(question);

    auto* list = new QListWidget(this);
    list->setObjectName(toQ(model_.lstActions.name()));
    watch(model_.lstActions, [this, list] {
        // The update runs again on a change, so the old rows must go first or they would appear
        // twice.
        list->clear();
        for (const std::string& item : model_.lstActions.items()) {
            list->addItem(toQ(item));
        }
        list->setFont(toQFont(model_.lstActions.font()));
    });
    rows->addWidget(list, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (ui::Button* button : {&model_.cmdRestore, &model_.cmdCancel}) {
        auto* widget = new QPushButton(this);
        widget->setObjectName(toQ(button->name()));
        watch(*button, [button, widget] {
            widget->setText(toQ(button->caption()));
            widget->setEnabled(button->enabled());
            widget->setFont(toQFont(button->font()));
        });
        // The button pointer is captured by value: it points into the model, while the loop
        // variable is gone by the time of a click.
        connect(widget, &QPushButton::clicked, this, [this, button] {
            button->click();
            if (model_.answered()) {
                done(model_.confirmed() ? QDialog::Accepted : QDialog::Rejected);
            }
        });
        buttons->addWidget(widget);
    }
    // Cancel is the default: a stray Enter restores nothing.
    findChild<QPushButton*>(toQ(model_.cmdCancel.name()))->setDefault(true);
    rows->addLayout(buttons);
}

RestoreConfirmView::~RestoreConfirmView() {
    // The updates hold plain pointers to this dialog's widgets, so none may stay registered after
    // it; the model must therefore outlive the view.
    for (const auto& [observable, token] : observers_) {
        observable->removeObserver(token);
    }
}

void RestoreConfirmView::closeEvent(QCloseEvent* event) {
    // Once a button has answered, this changes nothing.
    model_.Form_Unload();
    QDialog::closeEvent(event);
}

void RestoreConfirmView::watch(ui::Observable& observable, std::function<void()> update) {
    // The first call fills the widget at once, and it has to come before the function is moved
    // away below.
    update();
    observers_.emplace_back(&observable, observable.addObserver(std::move(update)));
}

bool ConfirmRestoreInWindow(const std::string& folder, const std::vector<std::string>& actions, int& argc,
                            char** argv) {
    QApplication app(argc, argv);
    frmRestoreConfirm model(folder, actions);
    RestoreConfirmView view(model);
    view.exec();
    // Escape ends a QDialog through reject() without a close event, so the model can still lack an
    // answer here; that counts as Cancel.
    if (!model.answered()) {
        model.Form_Unload();
    }
    return model.confirmed();
}

} // namespace ravenhold

/*
 * Binds the widgets of a modal dialog to the form model and hands the user's clicks back to it.
 * Each widget is filled through watch(), which runs its update once and registers it for later
 * changes. OK goes through the model: the observer sees it hidden and ends the dialog. The close
 * box runs the other way, from closeEvent() to the model's unloading, and ending_ keeps the two
 * paths apart.
 */
#include "ravenhold/help/about/qt/about_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "ravenhold/help/about/frm_about.h"
#include "ravenhold/ui/qt/qt_text.h"

namespace ravenhold {

using ui::toQ;
using ui::toQFont;

namespace {

// A label that answers a mouse click.
class ClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> clicked;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Only the release of the left button counts, and an unset handler is passed over.
        if (event->button() == Qt::LeftButton && clicked) {
            clicked();
        }
        QLabel::mouseReleaseEvent(event);
    }
};

} // namespace

AboutView::AboutView(frmAbout& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName(toQ(model.name()));
    setModal(true);
    auto* rows = new QVBoxLayout(this);
    // Holds the window as wide as its title, which is longer than the labels in every language.
    auto* titleSpace = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    rows->addSpacerItem(titleSpace);
    watch(model_, [this, rows, titleSpace] {
        setWindowTitle(toQ(model_.caption()));
        // Qt applies changeSize() only once the layout is invalidated, hence the next step.
        titleSpace->changeSize(ui::titleBarWidth(*this), 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
        rows->invalidate();
        // The first run comes from the constructor, before the dialog is visible, so it cannot end
        // it. ending_ is set before done(), so that a close event during the ending does not
        // unload the model.
        if (!model_.visible() && isVisible() && !ending_) {
            ending_ = true;
            done(QDialog::Accepted);
        }
    });

    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(label(model_.lblVersionTitle1));
    versionRow->addWidget(label(model_.lblVersion), 1);
    rows->addLayout(versionRow);

    auto* change = new ClickLabel(this);
    change->setObjectName(toQ(model_.lblChangeLanguage.name()));
    change->setCursor(Qt::PointingHandCursor);
    QFont underlined = change->font();
    underlined.setUnderline(true);
    watch(model_.lblChangeLanguage, [this, change, underlined] {
        change->setText(toQ(model_.lblChangeLanguage.caption()));
        change->setEnabled(model_.lblChangeLanguage.enabled());
        // toQFont() gives a whole new font, so the underline must be set again at each update.
        QFont f = toQFont(model_.lblChangeLanguage.font());
        f.setUnderline(true);
        change->setFont(f);
    });
    change->clicked = [this] { model_.lblChangeLanguage.click(); };
    rows->addWidget(change);

    auto* ok = new QPushButton(this);
    ok->setObjectName(toQ(model_.cmdOK.name()));
    ok->setDefault(true);
    watch(model_.cmdOK, [this, ok] {
        ok->setText(toQ(model_.cmdOK.caption()));
        ok->setEnabled(model_.cmdOK.enabled());
        ok->setFont(toQFont(model_.cmdOK.font()));
    });
    connect(ok, &QPushButton::clicked, this, [this] { model_.cmdOK.click(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    rows->addLayout(buttons);
}

AboutView::~AboutView() {
    // The callbacks capture this dialog and its widgets, so none may stay registered. The model
    // must outlive the view.
    for (const auto& [observable, token] : observers_) {
        observable->removeObserver(token);
    }
}

void AboutView::runModal() {
    // If the model is already hidden, no later hide would come to end exec().
    if (!model_.visible()) {
        return;
    }
    ending_ = false;
    exec();
}

void AboutView::closeEvent(QCloseEvent* event) {
    // The close box unloads the window (OK only hides it).
    event->accept();
    if (!ending_) {
        // Set first, so that a hide notice during Form_Unload() does not call done() inside the
        // close event.
        ending_ = true;
        model_.Form_Unload();
    }
    QDialog::closeEvent(event);
}

void AboutView::watch(ui::Observable& observable, std::function<void()> update) {
    // Runs before the move below, which may leave update empty.
    update();
    observers_.emplace_back(&observable, observable.addObserver(std::move(update)));
}

QLabel* AboutView::label(ui::Label& model) {
    auto* widget = new QLabel(this);
    widget->setObjectName(toQ(model.name()));
    widget->setTextFormat(Qt::PlainText);
    watch(model, [&model, widget] {
        // A leading blank of the version text stays visible.
        widget->setText(toQ(model.caption()));
        widget->setEnabled(model.enabled());
        widget->setFont(toQFont(model.font()));
    });
    return widget;
}

} // namespace ravenhold

/*
 * Connects the main window to the windows it opens. A form shown modally goes to a presenter that
 * picks the view by the form's dynamic type, while an application-wide event filter turns F1 into
 * a call on the main window with the name of the nearest window that has a help topic. The hooks
 * point at objects owned here, so the constructor installs them and the destructor takes them off
 * again before those objects go.
 */
#include "ravenhold/backup/mainwindow/qt/window_views.h"

#include <QApplication>
#include <QKeyEvent>

#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/help/about/frm_about.h"
#include "ravenhold/help/about/qt/about_view.h"
#include "ravenhold/help/html_help.h"
#include "ravenhold/help/qt/help_window.h"
#include "ravenhold/program.h"
#include "ravenhold/schedule/frm_schedule.h"
#include "ravenhold/schedule/qt/schedule_window_view.h"
#include "ravenhold/ui/qt/qt_ui.h"

namespace ravenhold {

// F1 in any window of the program: the help at the topic of the window that has the focus (the
// nearest window, from the focused one outwards, that the help has a topic for), else at the
// default topic. F1 in the help window itself leaves it as it is.
class HelpKey : public QObject {
public:
    explicit HelpKey(frmMain& mainWindow) : mainWindow_(mainWindow) { qApp->installEventFilter(this); }
    ~HelpKey() override { qApp->removeEventFilter(this); }
    HelpKey(const HelpKey&) = delete;
    HelpKey& operator=(const HelpKey&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1 ||
            static_cast<QKeyEvent*>(event)->modifiers() != Qt::NoModifier) {
            return QObject::eventFilter(watched, event);
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        // Key events also reach objects that are not widgets; the active window then stands in for
        // the focused one.
        QWidget* window = widget != nullptr ? widget->window() : QApplication::activeWindow();
        if (window != nullptr && dynamic_cast<HelpWindow*>(window) == nullptr) {
            std::string name;
            // The parent of a window is its owner, so a dialog without a topic falls back to the
            // window behind it. With no match the name stays empty.
            for (QWidget* w = window; w != nullptr && name.empty(); w = w->parentWidget()) {
                const std::string candidate = w->objectName().toStdString();
                if (!HtmlHelp::topicOfWindow(candidate).empty()) {
                    name = candidate;
                }
            }
            mainWindow_.HelpForWindow(name);
        }
        // F1 is consumed even when no help was opened, so no widget handles it a second time.
        return true;
    }

private:
    frmMain& mainWindow_;
};

WindowViews::WindowViews(ui::QtUi& ui, frmMain& mainWindow, QWidget* mainView, const platform::Paths& paths)
    : ui_(ui), mainWindow_(mainWindow), helpViewer_(std::make_unique<QtHelpViewer>(paths, mainView)) {
    // The view lives on the stack for this one call. A form of another type returns at once with
    // nothing shown.
    ui_.setModalPresenter([this, mainView](ui::Form& form) {
        if (auto* about = dynamic_cast<frmAbout*>(&form)) {
            AboutView view(*about, mainView);
            view.runModal();
        } else if (auto* schedule = dynamic_cast<frmSchedule*>(&form)) {
            ScheduleWindowView view(*schedule, mainWindow_.program().machine().scheduler(), ui_, mainView);
            view.showModal();
        }
    });
    mainWindow_.htmlHelp().setViewer(helpViewer_.get());
    helpKey_ = std::make_unique<HelpKey>(mainWindow_);
}

WindowViews::~WindowViews() {
    // F1 goes first, so that no key press asks for help while the viewer is being detached. The
    // viewer itself is destroyed after this body, when nothing points at it.
    helpKey_.reset();
    ui_.setModalPresenter(nullptr);
    mainWindow_.htmlHelp().setViewer(nullptr);
}

} // namespace ravenhold

#include "ravenhold/backup/mainwindow/qt/window_views.h"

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

WindowViews::WindowViews(ui::QtUi& ui, frmMain& mainWindow, QWidget* mainView, const platform::Paths& paths)
    : ui_(ui), mainWindow_(mainWindow), helpViewer_(std::make_unique<QtHelpViewer>(paths, mainView)) {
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
}

WindowViews::~WindowViews() {
    ui_.setModalPresenter(nullptr);
    mainWindow_.htmlHelp().setViewer(nullptr);
}

} // namespace ravenhold

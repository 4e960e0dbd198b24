#include "ravenhold/help/qt/help_window.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/help/chm_file.h"
#include "ravenhold/ui/qt/qt_text.h"

namespace ravenhold {

using ui::toQ;

namespace {

// The path inside the help file that a link of the topic shown names, "" for an outside address.
QString pathInFile(const QUrl& url) {
    if (!url.scheme().isEmpty() || !url.host().isEmpty()) {
        return {};
    }
    QString path = url.path();
    if (!path.startsWith('/')) {
        path.prepend('/');
    }
    return path;
}

} // namespace

// A text browser whose documents and pictures come out of the help file.
class HelpWindow::Browser : public QTextBrowser {
public:
    Browser(const platform::ChmFile& file, QWidget* parent) : QTextBrowser(parent), file_(file) {
        setOpenLinks(true);
        setOpenExternalLinks(false);
    }

    QVariant loadResource(int type, const QUrl& name) override {
        const QString path = pathInFile(name);
        if (path.isEmpty()) {
            return {};
        }
        const std::optional<std::string> bytes = file_.read(path.toStdString());
        if (!bytes) {
            return {};
        }
        const QByteArray content(bytes->data(), static_cast<qsizetype>(bytes->size()));
        if (type == QTextDocument::HtmlResource || type == QTextDocument::StyleSheetResource) {
            return QString::fromUtf8(content);
        }
        return content;
    }

private:
    const platform::ChmFile& file_;
};

HelpWindow::HelpWindow(std::unique_ptr<platform::ChmFile> file, const QString& fileName, QWidget* owner)
    : QWidget(owner, Qt::Window), file_(std::move(file)), fileName_(fileName) {
    setObjectName("HelpWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    const std::string& title = file_->title();
    setWindowTitle(title.empty() ? fileName : toQ(title));

    auto* splitter = new QSplitter(this);
    auto* contents = new QTreeWidget(splitter);
    contents->setObjectName("tableOfContents");
    contents->setHeaderHidden(true);
    // Titles are shown whole: the column is as wide as the widest title (scrolled when the pane is
    // narrower), never cut with an ellipsis, and each title is its own tooltip.
    contents->setTextElideMode(Qt::ElideNone);
    contents->header()->setStretchLastSection(false);
    contents->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    browser_ = new Browser(*file_, splitter);
    browser_->setObjectName("topic");

    // The entries nest by their level, as the contents file's lists do.
    std::vector<QTreeWidgetItem*> parents;
    for (const platform::ChmFile::TocEntry& entry : file_->tableOfContents()) {
        const auto level = static_cast<std::size_t>(entry.level);
        parents.resize(std::min(parents.size(), level));
        QTreeWidgetItem* item =
            parents.empty() ? new QTreeWidgetItem(contents) : new QTreeWidgetItem(parents.back());
        item->setText(0, toQ(entry.name));
        item->setToolTip(0, toQ(entry.name));
        item->setData(0, Qt::UserRole, toQ(entry.local));
        parents.push_back(item);
    }
    contents->expandAll();
    connect(contents, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const QString local = item->data(0, Qt::UserRole).toString();
        if (!local.isEmpty()) {
            showTopic(local);
        }
    });
    splitter->addWidget(contents);
    splitter->addWidget(browser_);
    splitter->setStretchFactor(1, 1);

    auto* back = new QToolButton(this);
    back->setObjectName("back");
    back->setText(QStringLiteral("Back"));
    back->setArrowType(Qt::LeftArrow);
    back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back->setEnabled(false);
    auto* forward = new QToolButton(this);
    forward->setObjectName("forward");
    forward->setText(QStringLiteral("Forward"));
    forward->setArrowType(Qt::RightArrow);
    forward->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    forward->setEnabled(false);
    connect(back, &QToolButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward, &QToolButton::clicked, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QToolButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QToolButton::setEnabled);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 4, 4, 0);
    buttons->addWidget(back);
    buttons->addWidget(forward);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    layout->addWidget(splitter, 1);
    constexpr int kWidth = 800;
    resize(kWidth, 560);
    // The contents pane as wide as its widest title, up to half the window; the topic takes the rest.
    contents->resizeColumnToContents(0);
    const int titles = contents->columnWidth(0) + 2 * contents->frameWidth() +
                       contents->verticalScrollBar()->sizeHint().width();
    const int pane = std::min(titles, kWidth / 2);
    splitter->setSizes({pane, kWidth - pane});

    showTopic({});
}

HelpWindow::~HelpWindow() = default;

void HelpWindow::showTopic(const QString& path) {
    QString topic = path.isEmpty() ? toQ(file_->defaultTopic()) : path;
    if (topic.isEmpty()) {
        return;
    }
    QUrl url;
    url.setPath(topic.startsWith('/') ? topic : '/' + topic);
    browser_->setSource(url, QTextDocument::HtmlResource);
}

QString HelpWindow::currentTopic() const {
    return browser_->source().path();
}

void HelpWindow::stayUsableBeside(QWidget* modal) {
    if (modal == nullptr || modal == this || modal == parentWidget()) {
        return;
    }
    // A modal window blocks every window but its own: the help window becomes one of its windows.
    const QRect at = geometry();
    setParent(modal, Qt::Window);
    setGeometry(at);
    modal->installEventFilter(this);
}

bool HelpWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Hide) {
        // The modal window is done: the help window goes to the modal window below it (the
        // scheduler under its task properties), else stands on its own; it was hidden with it.
        watched->removeEventFilter(this);
        QWidget* below = nullptr;
        for (QWidget* w = parentWidget()->parentWidget(); w != nullptr && below == nullptr;
             w = w->parentWidget()) {
            if (w->isWindow() && w->isVisible() && w->windowModality() != Qt::NonModal) {
                below = w;
            }
        }
        const QRect at = geometry();
        setParent(below, Qt::Window);
        setGeometry(at);
        if (below != nullptr) {
            below->installEventFilter(this);
        }
        show();
    }
    return QWidget::eventFilter(watched, event);
}

QtHelpViewer::QtHelpViewer(const platform::Paths& paths, QWidget* owner) : paths_(paths), owner_(owner) {}

QtHelpViewer::~QtHelpViewer() {
    if (window_) {
        delete window_.data();
    }
}

std::intptr_t QtHelpViewer::showHelpFile(const std::string& helpFile, const std::string& topic) {
    if (HelpWindow* open = window_.data(); open != nullptr && open->fileName() != toQ(helpFile)) {
        // Another language's file: its window replaces the one open.
        delete open;
    }
    HelpWindow* window = window_.data();
    if (window == nullptr) {
        std::unique_ptr<platform::ChmFile> file;
        try {
            file = platform::ChmFile::open(paths_.toHost(helpFile));
        } catch (const platform::Error& e) {
            QMessageBox::warning(
                owner_, QStringLiteral("Help"),
                QStringLiteral("Cannot open the help file %1: %2.").arg(toQ(helpFile), toQ(e.description())));
            return 0;
        }
        // A top-level window of its own, as the help viewer is: it stays usable beside the main window.
        window = new HelpWindow(std::move(file), toQ(helpFile), nullptr);
        window_ = window;
        handle_ = nextHandle_++;
    }
    window->stayUsableBeside(QApplication::activeModalWidget());
    window->showTopic(toQ(topic));
    if (window->isMinimized()) {
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
    window->activateWindow();
    return handle_;
}

bool QtHelpViewer::isWindow(std::intptr_t window) const {
    const HelpWindow* w = this->window(window);
    return w != nullptr && w->isVisible();
}

void QtHelpViewer::closeWindow(std::intptr_t window) {
    if (HelpWindow* w = this->window(window)) {
        w->close();
    }
}

HelpWindow* QtHelpViewer::window(std::intptr_t handle) const {
    return handle != 0 && handle == handle_ ? window_.data() : nullptr;
}

} // namespace ravenhold

#include "ravenhold/help/qt/help_window.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QSplitter>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>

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
    : QWidget(owner, Qt::Window), file_(std::move(file)) {
    setObjectName("HelpWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    const std::string& title = file_->title();
    setWindowTitle(title.empty() ? fileName : toQ(title));

    auto* splitter = new QSplitter(this);
    auto* contents = new QTreeWidget(splitter);
    contents->setObjectName("tableOfContents");
    contents->setHeaderHidden(true);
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

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    resize(800, 560);

    if (!file_->defaultTopic().empty()) {
        showTopic(toQ(file_->defaultTopic()));
    }
}

HelpWindow::~HelpWindow() = default;

void HelpWindow::showTopic(const QString& path) {
    QUrl url;
    url.setPath(path.startsWith('/') ? path : '/' + path);
    browser_->setSource(url, QTextDocument::HtmlResource);
}

QString HelpWindow::currentTopic() const {
    return browser_->source().path();
}

QtHelpViewer::QtHelpViewer(const platform::Paths& paths, QWidget* owner) : paths_(paths), owner_(owner) {}

QtHelpViewer::~QtHelpViewer() {
    for (auto& [handle, window] : windows_) {
        if (window) {
            delete window.data();
        }
    }
}

std::intptr_t QtHelpViewer::showHelpFile(const std::string& helpFile) {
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
    auto* window = new HelpWindow(std::move(file), toQ(helpFile), nullptr);
    const std::intptr_t handle = nextHandle_++;
    windows_[handle] = window;
    window->show();
    window->raise();
    return handle;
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
    const auto it = windows_.find(handle);
    return it == windows_.end() ? nullptr : it->second.data();
}

} // namespace ravenhold

#include "ravenhold/ui/qt/folder_picker.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <system_error>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "ravenhold/ui/qt/qt_text.h"

namespace ravenhold::ui {

namespace fs = std::filesystem;

namespace {

constexpr int kHostRole = Qt::UserRole;
// The picker's own words are those of Qt's folder dialog, so that Qt's translation of the current
// language covers them.
QString dialogText(const char* text) {
    return QCoreApplication::translate("QFileDialog", text);
}

constexpr int kFilledRole = Qt::UserRole + 1;

fs::path hostOf(const QTreeWidgetItem* item) {
    return fs::path(item->data(0, kHostRole).toString().toStdString());
}

bool isFolder(const fs::path& host) {
    std::error_code error;
    return fs::is_directory(host, error);
}

} // namespace

FolderPicker::FolderPicker(const platform::Paths& paths, bool restricted, QWidget* parent)
    : QDialog(parent), paths_(paths) {
    setObjectName("folderPicker");
    setWindowTitle(dialogText("Find Directory"));
    setModal(true);

    auto* rows = new QVBoxLayout(this);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("folderTree");
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    rows->addWidget(tree_, 1);

    auto* folderRow = new QHBoxLayout;
    auto* folderLabel = new QLabel(dialogText("Directory:"), this);
    folderBox_ = new QLineEdit(this);
    folderBox_->setObjectName("folderBox");
    folderLabel->setBuddy(folderBox_);
    folderRow->addWidget(folderLabel);
    folderRow->addWidget(folderBox_, 1);
    rows->addLayout(folderRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    newFolder_ = buttons->addButton(dialogText("&New Folder"), QDialogButtonBox::ActionRole);
    newFolder_->setObjectName("newFolder");
    rows->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(newFolder_, &QPushButton::clicked, this, [this] { makeNewFolder(); });

    const platform::MachineConfig& config = paths.config();
    for (const auto& [letter, host] : config.drives) {
        addFolder(nullptr, QString(QChar(letter)) + QStringLiteral(":\\"), host);
    }
    if (!restricted) {
        for (const auto& [share, host] : config.shares) {
            addFolder(nullptr, toQ(share), host);
        }
    }

    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { fillChildren(item); });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item == nullptr) {
            return;
        }
        const std::optional<std::string> name = paths_.toWindows(hostOf(item));
        folderBox_->setText(name ? toQ(*name) : item->text(0));
    });
    connect(folderBox_, &QLineEdit::textChanged, this, [this] { folderTyped(); });

    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        if (tree_->topLevelItem(i)->text(0).startsWith(QStringLiteral("C:"))) {
            tree_->setCurrentItem(tree_->topLevelItem(i));
        }
    }
    folderTyped();
    resize(420, 480);
}

std::vector<std::string> FolderPicker::rootNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        names.push_back(tree_->topLevelItem(i)->text(0).toStdString());
    }
    return names;
}

void FolderPicker::setFolder(const QString& windowsPath) {
    folderBox_->setText(windowsPath);
}

std::optional<std::string> FolderPicker::folder() const {
    const std::string typed = folderBox_->text().trimmed().toStdString();
    if (typed.empty()) {
        return std::nullopt;
    }
    try {
        const fs::path host = paths_.toHost(typed);
        if (!isFolder(host)) {
            return std::nullopt;
        }
        return paths_.toWindows(host);
    } catch (const platform::Error&) {
        return std::nullopt; // a drive or share the machine does not map, or a name Windows forbids
    }
}

QTreeWidgetItem* FolderPicker::addFolder(QTreeWidgetItem* parent, const QString& windowsName,
                                         const fs::path& host) {
    auto* item = parent == nullptr ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(parent);
    item->setText(0, windowsName);
    item->setData(0, kHostRole, QString::fromStdString(host.string()));
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

void FolderPicker::fillChildren(QTreeWidgetItem* item) {
    if (item->data(0, kFilledRole).toBool()) {
        return;
    }
    item->setData(0, kFilledRole, true);
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator it(hostOf(item), error), end; !error && it != end; it.increment(error)) {
        if (isFolder(it->path())) {
            folders.push_back(it->path());
        }
    }
    // As Windows lists them: by name, without regard to case.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return platform::compareNoCase(a.filename().string(), b.filename().string()) < 0;
    });
    for (const fs::path& folder : folders) {
        addFolder(item, QString::fromStdString(folder.filename().string()), folder);
    }
    item->setChildIndicatorPolicy(folders.empty() ? QTreeWidgetItem::DontShowIndicator
                                                  : QTreeWidgetItem::ShowIndicator);
}

void FolderPicker::makeNewFolder() {
    QTreeWidgetItem* parent = tree_->currentItem();
    if (parent == nullptr) {
        return;
    }
    fillChildren(parent);
    const fs::path base = hostOf(parent);
    const QString first = dialogText("New Folder");
    QString name = first;
    for (int n = 2; fs::exists(base / name.toStdString()); ++n) {
        name = QStringLiteral("%1 (%2)").arg(first).arg(n);
    }
    std::error_code error;
    if (!fs::create_directory(base / name.toStdString(), error)) {
        return; // the folder cannot be made here: nothing changes
    }
    QTreeWidgetItem* item = addFolder(parent, name, base / name.toStdString());
    parent->setExpanded(true);
    tree_->setCurrentItem(item);
}

void FolderPicker::folderTyped() {
    ok_->setEnabled(folder().has_value());
    newFolder_->setEnabled(tree_->currentItem() != nullptr);
}

} // namespace ravenhold::ui

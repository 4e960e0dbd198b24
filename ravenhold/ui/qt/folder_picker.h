#pragma once
// The folder picker of the interactive program: the machine's drives ("C:\", "D:\") and, unless
// restricted, its network shares ("\\NAS\backups") as the roots of a folder tree, each folder under
// its Windows name, and a folder box that shows the chosen folder's Windows path and takes a typed
// one. The host folders behind the names never show. New folders can be made below the chosen one.
//
// Its object name is "folderPicker"; the tree is "folderTree", the box "folderBox".

#include <QDialog>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/paths.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ravenhold::ui {

class FolderPicker : public QDialog {
public:
    // The roots from the machine's drive map, and its share map unless `restricted`; the folder
    // box starts at drive C.
    FolderPicker(const platform::Paths& paths, bool restricted, QWidget* parent = nullptr);

    // The Windows names of the roots, in the order shown.
    std::vector<std::string> rootNames() const;
    // Types `windowsPath` into the folder box, as a user does.
    void setFolder(const QString& windowsPath);
    // The folder the box names, as the machine's Windows name of an existing folder ("D:\Backup",
    // "C:\"); nullopt when the box names no existing folder. OK is enabled only while there is one.
    std::optional<std::string> folder() const;

private:
    QTreeWidgetItem* addFolder(QTreeWidgetItem* parent, const QString& windowsName,
                               const std::filesystem::path& host);
    void fillChildren(QTreeWidgetItem* item);
    void makeNewFolder();
    void folderTyped();

    const platform::Paths& paths_;
    QTreeWidget* tree_ = nullptr;
    QLineEdit* folderBox_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* newFolder_ = nullptr;
};

} // namespace ravenhold::ui

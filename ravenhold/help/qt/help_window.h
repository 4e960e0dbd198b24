#pragma once
// The program's help window: a compiled help file (CHM, read through chmlib) shown as its table of
// contents beside a text browser with the topics. Links between topics and the pictures of a topic
// are read from the same file; addresses outside it are not followed.
//
// QtHelpViewer is the HelpViewer of the interactive program: each opening makes one window (kept
// until it is closed) and answers a handle that stays valid while that window is open.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ravenhold/help/html_help.h"

namespace platform {
class ChmFile;
class Paths;
} // namespace platform

namespace ravenhold {

class HelpWindow : public QWidget {
public:
    // Shows `file`'s default topic. The window deletes itself when it is closed.
    HelpWindow(std::unique_ptr<platform::ChmFile> file, const QString& fileName, QWidget* owner = nullptr);
    ~HelpWindow() override;

    // Shows the topic at `path` inside the file ("/rights.html").
    void showTopic(const QString& path);
    // The path of the topic shown.
    QString currentTopic() const;

private:
    class Browser;
    std::unique_ptr<platform::ChmFile> file_;
    Browser* browser_ = nullptr;
};

class QtHelpViewer : public HelpViewer {
public:
    // `paths` turns the help file's Windows path into its host path; `owner` owns the message box of
    // a help file that cannot be shown.
    QtHelpViewer(const platform::Paths& paths, QWidget* owner);
    ~QtHelpViewer() override;

    // A window over the file at its default topic; a file that is missing or no help file is
    // reported in a message box and answers 0.
    std::intptr_t showHelpFile(const std::string& helpFile) override;
    // An open window: not yet closed by the user or by closeWindow.
    bool isWindow(std::intptr_t window) const override;
    void closeWindow(std::intptr_t window) override;

    // The window of a handle, or nullptr once it is closed.
    HelpWindow* window(std::intptr_t handle) const;

private:
    const platform::Paths& paths_;
    QPointer<QWidget> owner_;
    std::map<std::intptr_t, QPointer<HelpWindow>> windows_;
    std::intptr_t nextHandle_ = 1;
};

} // namespace ravenhold

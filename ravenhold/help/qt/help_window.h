#pragma once
// The program's help window: a compiled help file (CHM, read through chmlib) shown as its table of
// contents beside a text browser with the topics, with Back and Forward buttons over the topics
// seen. Links between topics and the pictures of a topic are read from the same file; addresses
// outside it are not followed.
//
// QtHelpViewer is the HelpViewer of the interactive program: it keeps one help window at a time.
// Help asked for again brings that window to the front at the topic asked for; help from a modal
// window (F1 in the scheduler) stays usable beside it.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "ravenhold/help/html_help.h"

class QToolButton;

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

    // Shows the topic at `path` inside the file ("/rights.html" or "rights.html"); "" shows the
    // file's default topic.
    void showTopic(const QString& path);
    // The path of the topic shown.
    QString currentTopic() const;
    // The help file's Windows path, as it was opened.
    const QString& fileName() const { return fileName_; }
    // Keeps the window usable while `modal` (a modal window, or nullptr) blocks the others: it
    // becomes a window of `modal` until `modal` is hidden, then a window of the modal window below
    // it, or of its own again.
    void stayUsableBeside(QWidget* modal);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Browser;
    std::unique_ptr<platform::ChmFile> file_;
    QString fileName_;
    Browser* browser_ = nullptr;
};

class QtHelpViewer : public HelpViewer {
public:
    // `paths` turns the help file's Windows path into its host path; `owner` owns the message box of
    // a help file that cannot be shown.
    QtHelpViewer(const platform::Paths& paths, QWidget* owner);
    ~QtHelpViewer() override;

    // The help window over the file at `topic`, in front: the open one when it shows this file,
    // else a new one that replaces it. A file that is missing or no help file is reported in a
    // message box and answers 0.
    std::intptr_t showHelpFile(const std::string& helpFile, const std::string& topic) override;
    // An open window: not yet closed by the user or by closeWindow.
    bool isWindow(std::intptr_t window) const override;
    void closeWindow(std::intptr_t window) override;

    // The window of a handle, or nullptr once it is closed.
    HelpWindow* window(std::intptr_t handle) const;

private:
    const platform::Paths& paths_;
    QPointer<QWidget> owner_;
    QPointer<HelpWindow> window_;
    std::intptr_t handle_ = 0;
    std::intptr_t nextHandle_ = 1;
};

} // namespace ravenhold

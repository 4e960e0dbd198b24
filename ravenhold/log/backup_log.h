#pragma once
// The backup log of a run (module modLogging): one plain-text file per run in the folder "logs"
// inside the backup target directory, named by date and time, with a fixed header describing the
// machine and the run, then every line that the program hands to WriteLogLine. Lines containing
// "(error)" in any letter case are counted; the count is the run's number of errors.
//
// The file is 8-bit text in the machine's ANSI code page with CR LF line ends; every line is pushed
// to the file system as soon as it is written, so that a run that dies leaves its log complete up
// to the failure. One instance lives for the whole program.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/regional_formats.h"
#include "platform/files/filesystem.h"
#include "platform/text/codepage.h"
#include "ravenhold/ui/ui_port.h"

namespace platform {
class Machine;
}

namespace ravenhold {

// What the log needs to know of the program at the moment it is called: the main window's target
// path and two-hop choice, the host server's version and the account running the program.
struct LogContext {
    std::string targetPath;       // the target directory as shown in the main window
    bool useTwoHop = false;       // the main window's two-hop option is checked
    std::string localBackupPath;  // the two-hop local directory from the main window
    std::string localHostVersion; // text form of LocalHostVersion, e.g. 4.0(4.291)
    std::string domain;           // WSInfo Domain
    std::string userName;         // WSInfo UserName
    int backEndType = 0;          // BackEndType: 0 Exchange 5.5, 1 Exchange 2000/2003, 2 Domino
};

class BackupLog {
public:
    // `programName` is the running program's file name without extension ("Ravenhold"); it names
    // the log files and heads the log, and titles the one message box. `context` is asked each time
    // the log needs the window's or the probes' state.
    BackupLog(platform::FileSystem& files, const platform::Clock& clock,
              const platform::RegionalFormats& formats, const platform::CodePage& codePage, ui::UiPort& ui,
              std::function<LogContext()> context, std::string programName);
    BackupLog(platform::Machine& machine, ui::UiPort& ui, std::function<LogContext()> context,
              std::string programName = "Ravenhold");
    ~BackupLog();
    BackupLog(const BackupLog&) = delete;
    BackupLog& operator=(const BackupLog&) = delete;

    // The full path of a new log (target\logs\Ravenhold_Log_yymmdd_hh_mm_ss.TXT), also kept as
    // LogFileName. Creates the "logs" folder when missing and purges old logs first. A step that
    // fails shows the common error line in a message box and the next step runs.
    std::string GenerateNewLogFileName();
    // Opens the log at `path` (an existing file there is deleted first, read-only or not) and writes
    // the header; LogErrorCount is 0 afterwards. Never reports a failure.
    void StartLog(const std::string& path);
    // Counts the line when it contains "(error)", puts the date and time in front when `stamp`,
    // appends it to the open log, then lets pending window events run. While no log is open the
    // line is lost (but counted). Never reports a failure.
    void WriteLogLine(const std::string& text, bool stamp);
    // A line met before the run's log is open (an unattended start-up's check, say), which must not
    // be lost as WriteLogLine loses it: while a log is open it is written at once; otherwise it is
    // kept, stamped now when `stamp`, until WriteHeldLines. Never reports a failure.
    void WriteLogLineOnceOpen(const std::string& text, bool stamp);
    // Hands the kept lines to WriteLogLine in the order they came (so each "(error)" line counts in
    // the log that has just started, or, when it could not be opened, in its count), and forgets them.
    void WriteHeldLines();
    // Closes the open log; harmless when none is open.
    void CloseLog();
    // Deletes every file directly in the target's "logs" folder last changed more than 20 calendar
    // days ago, read-only or not. Never reports a failure.
    void PurgeOldLogs();

    // Runs with every line that goes into the open log, as written (stamp included, no line end),
    // before pending window events run: the main window shows the log as it grows.
    std::function<void(const std::string&)> onLineWritten;

    // Path of the latest log; empty until the first GenerateNewLogFileName of the process.
    const std::string& LogFileName() const { return logFileName_; }
    // Lines containing "(error)" written since the header of the latest log.
    int LogErrorCount() const { return logErrorCount_; }
    bool isOpen() const { return file_ != nullptr; }
    // Why the latest StartLog could not open its file; nullopt when it could.
    const std::optional<platform::Error>& openFailure() const { return openFailure_; }

    // The name of the back end in the header: "Exchange 5.5", "Exchange 2000/2003", "Domino",
    // "Unknown".
    static std::string BackEndName(int backEndType);

private:
    std::string logsFolder(const std::string& targetPath) const;
    std::string generalDateNow() const;

    platform::FileSystem& files_;
    const platform::Clock& clock_;
    const platform::RegionalFormats& formats_;
    const platform::CodePage& codePage_;
    ui::UiPort& ui_;
    std::function<LogContext()> context_;
    std::string programName_;

    std::string logFileName_;
    std::unique_ptr<platform::OpenFile> file_;
    std::optional<platform::Error> openFailure_;
    int logErrorCount_ = 0;
    std::vector<std::string> heldLines_; // stamped already where asked
};

} // namespace ravenhold

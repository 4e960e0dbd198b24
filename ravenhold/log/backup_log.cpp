#include "ravenhold/log/backup_log.h"

#include "platform/core/text.h"
#include "platform/machine.h"
#include "ravenhold/common/vb_text.h"
#include "ravenhold/log/error_line.h"

namespace ravenhold {

namespace {

constexpr std::string_view kCrLf = "\r\n";
const std::string kRule(64, '=');

// The program's own version, major.minor.revision.
std::string programVersion() {
    return std::to_string(RH_VERSION_MAJOR) + "." + std::to_string(RH_VERSION_MINOR) + "." +
           std::to_string(RH_VERSION_PATCH);
}

} // namespace

BackupLog::BackupLog(platform::FileSystem& files, const platform::Clock& clock,
                     const platform::RegionalFormats& formats, const platform::CodePage& codePage,
                     ui::UiPort& ui, std::function<LogContext()> context, std::string programName)
    : files_(files), clock_(clock), formats_(formats), codePage_(codePage), ui_(ui),
      context_(std::move(context)), programName_(std::move(programName)) {}

BackupLog::BackupLog(platform::Machine& machine, ui::UiPort& ui, std::function<LogContext()> context,
                     std::string programName)
    : BackupLog(machine.files(), machine.clock(), machine.formats(), machine.codePage(), ui,
                std::move(context), std::move(programName)) {}

BackupLog::~BackupLog() = default;

std::string BackupLog::BackEndName(int backEndType) {
    switch (backEndType) {
    case 0:
        return "Exchange 5.5";
    case 1:
        return "Exchange 2000/2003";
    case 2:
        return "Domino";
    default:
        return "Unknown";
    }
}

std::string BackupLog::logsFolder(const std::string& targetPath) const {
    return WithFinalBackslash(targetPath) + "logs";
}

std::string BackupLog::generalDateNow() const {
    return formats_.generalDate(clock_.localNow());
}

std::string BackupLog::GenerateNewLogFileName() {
    const auto report = [this](const platform::Error& e) {
        ui_.messageBox(CommonErrorLine("(error):", e, "GenerateNewLogFileName", OwnerKind::Module, "Module1"),
                       ui::vbOKOnly, programName_);
    };
    std::string stamp;
    Attempt([&] { stamp = platform::RegionalFormats::vbFormat(clock_.localNow(), "yymmdd_hh_mm_ss"); },
            report);
    const std::string name = programName_ + "_Log_" + stamp + ".TXT";

    std::string target;
    Attempt([&] { target = context_().targetPath; }, report);
    const std::string folder = logsFolder(target);
    Attempt(
        [&] {
            if (!files_.folderExists(folder)) {
                files_.createFolder(folder);
            }
        },
        report);

    PurgeOldLogs();

    logFileName_ = folder + "\\" + name;
    return logFileName_;
}

void BackupLog::StartLog(const std::string& path) {
    LogContext context;
    AttemptQuietly([&] { context = context_(); });
    const std::string backEnd = BackEndName(context.backEndType);

    // A log left open by an earlier run of this process is finished before the new one starts.
    CloseLog();
    AttemptQuietly([&] {
        if (files_.fileExists(path)) {
            files_.deleteFile(path, true);
        }
    });
    openFailure_.reset();
    Attempt([&] { file_ = files_.open(path, platform::OpenMode::Append); },
            [&](const platform::Error& e) { openFailure_ = e; });

    WriteLogLine(kRule, false);
    WriteLogLine("Running " + programName_ + ", version " + programVersion() + std::string(kCrLf), false);
    WriteLogLine("Local Kovra version=" + context.localHostVersion, false);
    WriteLogLine("Runing under domain account:" + context.domain + "\\" + context.userName, false);
    WriteLogLine("Back end= " + backEnd, false);
    WriteLogLine("Target directory=" + context.targetPath, false);
    if (context.useTwoHop) {
        WriteLogLine("Using 'two hop' method through local directory: " + context.localBackupPath, false);
    }
    std::string now;
    AttemptQuietly([&] { now = generalDateNow(); });
    WriteLogLine("Local time=" + now, false);
    WriteLogLine(kRule + std::string(kCrLf), false);

    logErrorCount_ = 0; // the header never counts, whatever the target path holds
}

void BackupLog::WriteLogLine(const std::string& text, bool stamp) {
    if (platform::containsNoCase(text, "(error)")) {
        ++logErrorCount_;
    }
    std::string line = text;
    if (stamp) {
        AttemptQuietly([&] { line = generalDateNow() + ": " + text; });
    }
    if (file_) {
        AttemptQuietly([&] {
            file_->write(codePage_.toAnsi(line) + std::string(kCrLf));
            file_->flush();
        });
        if (onLineWritten) {
            AttemptQuietly([&] { onLineWritten(line); });
        }
    }
    // Keeps the main window repainting and accepting input during a long run.
    AttemptQuietly([&] { ui_.doEvents(); });
}

void BackupLog::WriteLogLineOnceOpen(const std::string& text, bool stamp) {
    if (file_) {
        WriteLogLine(text, stamp);
        return;
    }
    std::string line = text;
    if (stamp) {
        AttemptQuietly([&] { line = generalDateNow() + ": " + text; });
    }
    heldLines_.push_back(std::move(line));
}

void BackupLog::WriteHeldLines() {
    std::vector<std::string> lines;
    lines.swap(heldLines_);
    for (const std::string& line : lines) {
        WriteLogLine(line, false);
    }
}

void BackupLog::CloseLog() {
    if (file_) {
        AttemptQuietly([&] { file_->close(); });
        file_.reset();
    }
}

void BackupLog::PurgeOldLogs() {
    std::string folder;
    AttemptQuietly([&] { folder = logsFolder(context_().targetPath); });
    std::vector<platform::FolderEntry> entries;
    AttemptQuietly([&] {
        if (files_.folderExists(folder)) {
            entries = files_.listFolder(folder);
        }
    });
    platform::LocalDateTime now;
    AttemptQuietly([&] { now = clock_.localNow(); });
    for (const platform::FolderEntry& entry : entries) {
        if (entry.isFolder) {
            continue;
        }
        AttemptQuietly([&] {
            const std::string path = folder + "\\" + entry.name;
            const platform::LocalDateTime changed = clock_.toLocal(files_.modificationTime(path));
            if (platform::RegionalFormats::calendarDaysBetween(changed, now) > 20) {
                files_.deleteFile(path, true);
            }
        });
    }
}

} // namespace ravenhold

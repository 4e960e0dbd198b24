#include "ravenhold/messages/exmerge_log.h"

#include <cstdint>

#include "platform/core/error.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/message_catalogue.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/messages/export_log_summary.h"
#include "ravenhold/program.h"

namespace ravenhold {

std::string CountText(long n) {
    return n < 0 ? std::to_string(n) : " " + std::to_string(n);
}

void parseforerrorsinexmergelogs(Program& program, const std::string& target) {
    const auto log = [&](const std::string& text) {
        AttemptQuietly([&] { program.log().WriteLogLine(text, true); });
    };
    const auto report = [&](const platform::Error& e) {
        log("(error) in parseforerrorsinexmergelogs:" + e.description());
    };
    const auto attempt = [&](auto&& statement) { return Attempt(statement, report); };
    const std::string logFile = target + kExportLogFile;
    platform::FileSystem& files = program.machine().files();

    if (!files.fileExists(logFile)) {
        log("(error) no ExMerge.log file generated.  ExMerge did not run properly and mailboxes were not "
            "backed "
            "up.");
        if (program.SilentMode) {
            attempt([&] {
                program.eventLogWriter().reportError(
                    3, program.localisation().mymyLoadString(msg::kNoExportLog));
            });
        }
        return;
    }

    // A log that cannot be read leaves the summary line empty.
    std::string summary;
    attempt([&] {
        summary = ExportLogSummaryLine(program.machine().codePage().fromAnsi(files.readAll(logFile)));
    });

    const ExportLogCounts counts = ReadExportLogCounts(summary);
    for (const platform::Error& e : counts.exportedErrors) {
        report(e);
    }
    log("    " + CountText(counts.exported) + " mailboxes backed up successfully");
    if (program.SilentMode) {
        attempt([&] { program.eventLogWriter().reportInformation(4, CountText(counts.exported)); });
    }
    for (const platform::Error& e : counts.failedErrors) {
        report(e);
    }
    const std::int16_t failed = counts.failed;
    if (failed < 1) {
        return;
    }
    log("(error) " + CountText(failed) +
        " mailboxes not backed up properly.  Check the exMerge.log file at: " + target + " for more details");
    if (program.SilentMode) {
        attempt([&] {
            program.eventLogWriter().reportError(5, std::vector<std::string>{CountText(failed), target});
        });
    }
}

} // namespace ravenhold

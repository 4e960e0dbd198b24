/*
 * Sends the backup target to the machine's off-site store and turns the results into log lines and
 * run errors. CopyOffsite fills one request, passes it to the store with an observer that
 * translates its progress for the run's window, then asks for retention under the same host name.
 * The order matters: a failed copy returns before retention, so such a run removes no older
 * snapshots. An incomplete snapshot is an error, but retention still follows it.
 */
#include "ravenhold/backup/offsite_copy.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/machine.h"
#include "platform/offsite/offsite_retention.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/ws_info.h"

namespace ravenhold {

namespace {

// The name of the log file without its folder.
std::string baseName(const std::string& path) {
    // Either separator ends the folder part: "D:\logs\a.txt" gives "a.txt", and a path without a
    // separator comes back whole.
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string snapshotList(const std::vector<platform::OffsiteSnapshot>& snapshots) {
    std::string text;
    for (const platform::OffsiteSnapshot& s : snapshots) {
        // The separator goes in only once there is text, so "a1" and "b2" give "a1, b2" and an
        // empty list gives an empty string.
        text += (text.empty() ? "" : ", ") + s.shortId;
    }
    return text;
}

// What the retention kept and why: the snapshot that stands for the last good run is named, and
// the snapshots with errors kept beside it counted.
std::string retentionLine(const platform::OffsiteRetentionPlan& plan) {
    std::string why = plan.newestWithoutErrors.empty() ? "none without errors"
                                                       : "newest without errors: " + plan.newestWithoutErrors;
    if (plan.keptWithErrors > 0) {
        why += ", " + std::to_string(plan.keptWithErrors) + " with errors";
    }
    return "    Off-site retention: kept " + std::to_string(plan.keep.size()) + " snapshot(s) (" + why +
           "), removed " + std::to_string(plan.remove.size()) + ": " + snapshotList(plan.remove);
}

} // namespace

void CopyOffsite(RunContext& run) {
    Program& program = run.program();
    platform::Machine& machine = program.machine();
    BackupLog& log = program.log();
    // Checked before the store is asked for, so a run without an open log gets no error about
    // off-site settings either.
    if (!log.isOpen()) {
        return;
    }
    platform::OffsiteStore* repository = nullptr;
    if (!run.attempt([&] { repository = machine.offsiteStore(); }) || repository == nullptr) {
        return;
    }
    platform::OffsiteStore& store = *repository;

    platform::OffsiteBackupRequest request;
    std::string computer;
    // A failed lookup leaves the name empty, and the configured computer name then takes its
    // place.
    run.attemptQuietly([&] { computer = program.wsInfo().ComputerName(); });
    request.host = computer.empty() ? machine.config().computerName : computer;
    // The error count is read before the copy starts, so an error that the copy itself adds
    // further down is not in the tag.
    request.tags = {"computer=" + request.host, "version=" + program.LocalHostVersion.Text,
                    "log=" + baseName(log.LogFileName()),
                    platform::kOffsiteErrorsTag + std::to_string(log.LogErrorCount())};
    run.attemptQuietly([&] {
        // In this format "mm" is the month and "nn" the minutes.
        request.time = platform::RegionalFormats::vbFormat(machine.clock().localNow(), "yyyy-mm-dd hh:nn:ss");
    });

    const std::string target = run.target();
    platform::CopyObserver window = run.copyObserver();
    // The lambda holds target and window by reference, so it must not be called once this function
    // has returned.
    const platform::OffsiteObserver observer = [&](const platform::OffsiteProgress& progress) {
        platform::CopyProgress copy;
        copy.bytesCopied = progress.bytesDone;
        copy.filesCopied = progress.filesDone;
        std::string relative = progress.currentFile;
        // "/data/a.txt" becomes "data\a.txt"; a name that is empty or only slashes becomes empty.
        // No separator is added when it is joined to the target, so the target has to end in one.
        relative.erase(0, relative.find_first_not_of('/'));
        std::replace(relative.begin(), relative.end(), '/', '\\');
        copy.currentFile = relative.empty() ? std::string() : target + relative;
        if (window) {
            window(copy);
        }
    };

    platform::OffsiteBackupResult result;
    try {
        // Inside the try, so that a target with no host path is reported as a failed copy too.
        request.folder = machine.paths().toHost(target);
        result = store.backup(request, observer);
    } catch (const platform::Error& e) {
        run.fail(platform::Error(e.number(), "Off-site copy failed: " + e.description()));
        return;
    }
    const std::string line = "    Off-site copy: snapshot " + result.snapshotId + ", " +
                             std::to_string(result.files) + " files, " + std::to_string(result.bytesAdded) +
                             " new bytes";
    run.log(line);
    if (run.silent()) {
        // Drops the four spaces that indent the line in the backup log.
        run.attemptQuietly([&] { program.LogEvent(line.substr(4), platform::EventType::Information); });
    }
    if (result.incomplete) {
        run.fail(platform::Error(platform::kDeviceIOError,
                                 "Off-site copy: snapshot " + result.snapshotId +
                                     " lacks files that could not be read: " + result.incompleteReason));
    }

    platform::OffsiteRetentionPlan plan;
    try {
        // This must be the name the snapshot was filed under, including the fallback chosen above.
        plan = store.applyRetention(request.host);
    } catch (const platform::Error& e) {
        run.fail(platform::Error(e.number(), "Off-site retention failed: " + e.description()));
        return;
    }
    if (!plan.remove.empty()) {
        run.log(retentionLine(plan));
    }
}

} // namespace ravenhold

/*
 * Lays out the backup run as a list of eleven steps, each pairing an optional condition and
 * progress box with a capture action copied out of CaptureSteps. Building the table captures
 * nothing; an action does its work only when it is later called with a RunContext. Steps 1 to 8
 * use the capture procedures as they are, while steps 10 and 11 wrap theirs in lambdas that add
 * log lines or clear away an earlier copy first.
 */
#include "ravenhold/backup/step_table.h"

#include "platform/core/error.h"
#include "ravenhold/backup/certificate_steps.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/program.h"

namespace ravenhold {

namespace {

// The conditions are plain functions because BackupStep holds a raw function pointer, which a
// capturing lambda cannot convert to.
bool includeMessages(const BackupOptions& o) {
    return o.IncludeMessages;
}
bool includeCertificates(const BackupOptions& o) {
    return o.IncludeCertificates;
}

// Runs a capture procedure when it has been built.
void call(RunContext& run, const StepAction& action) {
    if (action) {
        action(run);
    }
}

} // namespace

std::vector<BackupStep> BuildStepTable(const CaptureSteps& capture) {
    std::vector<BackupStep> steps;
    steps.push_back({1, "export the host server's registry branch", nullptr, ProgressBox::Registry,
                     capture.exportHostRegistry, backup_part::kRegistry});
    steps.push_back({2, "export the telephony-service-provider branch", nullptr, std::nullopt,
                     capture.exportTelephonyBranch, backup_part::kTelephonyRegistry});
    steps.push_back({3, "copy the routing rules", nullptr, ProgressBox::RoutingRules,
                     capture.copyRoutingRules, backup_part::kRoutingRules});
    steps.push_back({4, "copy the switch configuration files", nullptr, ProgressBox::SwitchFiles,
                     capture.copySwitchFiles, backup_part::kSwitchFiles});
    steps.push_back({5, "copy the greetings folders", nullptr, ProgressBox::Greetings, capture.copyGreetings,
                     backup_part::kGreetings});
    steps.push_back({6, "copy the event-monitoring database", nullptr, std::nullopt,
                     capture.copyEventMonitoringDatabase, backup_part::kEventMonitoringDatabase});
    steps.push_back({7, "back up the SQL databases", nullptr, ProgressBox::KovraDB, capture.backupDatabases,
                     backup_part::kDatabases});
    steps.push_back({8, "export the mailboxes", includeMessages, ProgressBox::Messages,
                     capture.exportMailboxes, backup_part::kMailboxes});
    // Has a progress box only: the action is empty and the part keeps its empty default. Steps 10
    // and 11 come after it and check no box of their own.
    steps.push_back({9, "backup complete", nullptr, ProgressBox::Complete, {}});
    // The procedure is captured by value, so the step stays usable after the CaptureSteps passed
    // in is gone.
    steps.push_back({10, "back up the certificates", includeCertificates, std::nullopt,
                     [export_ = capture.DoExportCommand](RunContext& run) {
                         run.log("    Backing up local certificates used for confidential messaging");
                         // Goes through call because invoking an empty std::function throws; the
                         // log lines before and after are written either way.
                         call(run, export_);
                         run.log("    Finished certificate backups");
                     },
                     backup_part::kCertificates});
    steps.push_back({11, "refresh the MDB certificate file", nullptr, std::nullopt,
                     [backup = capture.BackupMDBCertificates](RunContext& run) {
                         // The name is glued on without a separator, so the target must end with a
                         // backslash: "D:\Bk\" gives "D:\Bk\MDBCertificate.MDB".
                         const std::string copy = run.target() + "MDBCertificate.MDB";
                         auto& files = run.program().machine().files();
                         // An earlier copy is deleted before the new backup, except when
                         // IsLiveMdbCertificateFile claims that path.
                         if (run.test([&] { return files.fileExists(copy); }) &&
                             !IsLiveMdbCertificateFile(run, copy)) {
                             run.attempt([&] { files.deleteFile(copy, true); });
                         }
                         call(run, backup);
                     },
                     backup_part::kMdbCertificate});
    return steps;
}

} // namespace ravenhold

#pragma once
// The steps of the backup run, in their fixed order. Each step names the condition on the options
// under which it runs (read when the run reaches it), the progress box it checks first, and its
// action. The capture actions belong to the parts of the program that capture each kind of data,
// which install them in CaptureSteps; an action left empty does nothing (tests run the driver with
// only the actions they look at).

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ravenhold/common/backup_options.h"

namespace ravenhold {

class RunContext;

using StepAction = std::function<void(RunContext&)>;

// The capture procedures the run calls. Each runs its operations under the run's failure rule
// (RunContext) and writes its own lines.
struct CaptureSteps {
    StepAction exportHostRegistry;          // 1: "KovraReg.reg"
    StepAction exportTelephonyBranch;       // 2: "HalvexTSP.reg" when the branch exists (logs either way)
    StepAction copyRoutingRules;            // 3: "Routing.rul" when it exists
    StepAction copySwitchFiles;             // 4: the switch configuration files and every "*.TWD"
    StepAction copyGreetings;               // 5: "Stream Files" and "DefaultConfig"
    StepAction copyEventMonitoringDatabase; // 6: "EMSDatabase" when the service is installed
    StepAction backupDatabases;             // 7: KovraDB, ReportDB, the two-hop move
    StepAction exportMailboxes;             // 8: the mailboxes with ExMerge
    StepAction DoExportCommand;             // 10: certificates from the certificate store
    StepAction BackupMDBCertificates;       // 11: "MDBCertificate.MDB"
};

// Every capture procedure of the program, each installed by the part that owns it.
CaptureSteps InstalledCaptureSteps();

// The parts of a backup, as the manifest names those the run failed to write.
namespace backup_part {
inline constexpr const char* kRegistry = "registry";
inline constexpr const char* kTelephonyRegistry = "telephony registry";
inline constexpr const char* kRoutingRules = "routing rules";
inline constexpr const char* kSwitchFiles = "switch files";
inline constexpr const char* kGreetings = "greetings";
inline constexpr const char* kEventMonitoringDatabase = "event-monitoring database";
inline constexpr const char* kDatabases = "databases";
inline constexpr const char* kMailboxes = "mailboxes";
inline constexpr const char* kCertificates = "certificates";
inline constexpr const char* kMdbCertificate = "MDB certificate file";
} // namespace backup_part

struct BackupStep {
    int number;
    std::string_view name;
    // nullptr: always.
    bool (*condition)(const BackupOptions&) = nullptr;
    std::optional<ProgressBox> progress; // checked before the action, only when the condition holds
    StepAction action;                   // empty: nothing to do
    // The part of the backup the step writes: when an error line or a failed operation is met while
    // the step runs, the part is missing from the backup. Empty: the step writes none.
    std::string_view part{};
};

// Steps 1 to 11 of the run over the given capture procedures.
std::vector<BackupStep> BuildStepTable(const CaptureSteps& capture);

} // namespace ravenhold

#include "platform/core/error.h"
#include "ravenhold/backup/config_capture.h"
#include "ravenhold/backup/mailbox_export.h"
#include "ravenhold/backup/not_built.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/backup/sql_backup.h"
#include "ravenhold/backup/step_table.h"

namespace ravenhold {

StepAction StepNotAvailable(std::string what) {
    return [what = std::move(what)](RunContext& run) {
        run.fail(platform::Error(platform::kInvalidProcedureCall, what + kNotAvailable));
    };
}

// Each capture procedure takes its place here when it is built.
CaptureSteps InstalledCaptureSteps() {
    CaptureSteps capture;
    InstallConfigCapture(capture);
    InstallSqlBackup(capture);
    InstallMailboxExport(capture);
    for (const auto& pending : kStepsNotBuilt) {
        if (!(capture.*pending.step)) {
            capture.*pending.step = StepNotAvailable(pending.what);
        }
    }
    return capture;
}

} // namespace ravenhold

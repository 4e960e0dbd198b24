#include "platform/core/error.h"
#include "ravenhold/backup/certificate_steps.h"
#include "ravenhold/backup/config_capture.h"
#include "ravenhold/backup/mailbox_export.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/backup/sql_backup.h"
#include "ravenhold/backup/step_table.h"

namespace ravenhold {

CaptureSteps InstalledCaptureSteps() {
    CaptureSteps capture;
    InstallConfigCapture(capture);
    InstallSqlBackup(capture);
    InstallCertificateSteps(capture);
    InstallMailboxExport(capture);
    return capture;
}

} // namespace ravenhold

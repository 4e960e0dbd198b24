#pragma once
// What the program does not have yet, in one place, so that nothing unbuilt looks done: a run that
// includes a step listed here writes an error line saying that the step is not available (the run
// then ends with errors instead of reporting a backup it did not make), and a menu command listed
// here says so in a message box. Each entry leaves this list when its part of the program is built.

#include <string>

#include "ravenhold/backup/step_table.h"

namespace ravenhold {

// " is not available in this version of the program"
inline constexpr const char* kNotAvailable = " is not available in this version of the program";

// Capture steps not built yet. "MDBCertificate.MDB" (step 11) runs in every run whatever the
// options say; until it is built it does nothing rather than put an error line into every run, and
// the certificates step, which a run chooses, says that certificates are not backed up.
inline constexpr struct {
    StepAction CaptureSteps::*step;
    const char* what;
} kStepsNotBuilt[] = {
    {&CaptureSteps::exportMailboxes, "The export of subscriber messages"},
    {&CaptureSteps::DoExportCommand, "The backup of certificates"},
};

// Menu commands not built yet, by control name.
inline constexpr const char* kMenusNotBuilt[] = {"Schedule"};

// The action of a step that is not built: one error line of the run's failure rule.
StepAction StepNotAvailable(std::string what);

} // namespace ravenhold

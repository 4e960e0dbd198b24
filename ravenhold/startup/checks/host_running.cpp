#include "ravenhold/startup/checks/host_running.h"

#include <cstdint>

#include "platform/hostserver/host_server_status.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/message_catalogue.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/checks/check_support.h"
#include "ravenhold/startup/command_line.h"

namespace ravenhold {

namespace {

constexpr std::uint32_t kEventRunFailed = 3;

} // namespace

void HostRunningCheck(Program& program) {
    const std::int32_t state = platform::HostServerStatus(program.machine().config()).state();
    if (state == platform::kHostServerRunning || program.CommandLineHas(kSwitchOffLine)) {
        return;
    }
    Localisation& lang = program.localisation();
    if (program.SilentMode) {
        // The backup run names the component's application only when it starts; this report comes
        // before that, so it names it here, as the run will.
        platform::EventLogWriter& writer = program.eventLogWriter();
        writer.setMode(1);
        writer.setApplicationName(kProgramName);
        writer.reportError(kEventRunFailed, lang.mymyLoadString(msg::kHostNotRunningAborted));
        program.ExitProgram();
    }
    if (program.CommandLineHas(kSwitchDirtyBackup)) {
        ShowCheckMessage(program, lang.mymyLoadString(msg::kDirtyBackup));
        return;
    }
    ShowCheckMessage(program, lang.mymyLoadString(msg::kHostMustRun));
    program.ExitProgram();
}

} // namespace ravenhold

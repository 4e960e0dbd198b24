#include "ravenhold/startup/checks/notices.h"

#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/message_catalogue.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/checks/check_support.h"
#include "ravenhold/startup/probes.h"

namespace ravenhold {

namespace {

constexpr const char* kPrimaryFailoverWarning =
    "Warning: the local system appears to be the primary in a failover pair.  It's best practice to "
    "backup the secondary server in a failover pair unless there's a problem with the secondary.  You "
    "can do a backup but be aware restores of this backup will require additional steps to complete "
    "properly.  See the help file for more details on this.";

} // namespace

void FailoverWarning(Program& program) {
    if (IsPrimaryFailoverNode(program.registry()) && !program.SilentMode) {
        ShowCheckMessage(program, kPrimaryFailoverWarning);
    }
}

void StartupNotices(Program& program) {
    if (program.SilentMode) {
        return;
    }
    Localisation& lang = program.localisation();
    if (program.machine().workstation().remoteSession()) {
        ShowCheckMessage(program, lang.mymyLoadString(msg::kRemoteSessionPaths));
    }
    ShowCheckMessage(program, lang.mymyLoadString(msg::kRunTallyscopeFirst));
}

} // namespace ravenhold

#include "ravenhold/startup/checks/event_sources.h"

#include "ravenhold/program.h"
#include "ravenhold/startup/checks/check_support.h"

namespace ravenhold {

platform::EventSourceSettings EventSourceSettingsOf(const Program& program, EventSourceSet set) {
    const bool first = set == EventSourceSet::First;
    return platform::EventSourceSettings{
        .sourceName = first ? "Pelx" : "Ravenhold",
        .eventMessageFile = FileBesideProgram(program, "EVT_DisasterRecoveryBackup.dll"),
        .categoryMessageFile = FileBesideProgram(program, "CAT_DisasterRecoveryBackup.dll"),
        .categoryCount = first ? 1u : 2u,
        .parameterMessageFile = FileBesideProgram(program, "PARAM_DisasterRecoveryBackup.dll"),
        .typesSupported = first ? 5u : 7u,
    };
}

void RegisterEventSource(Program& program, EventSourceSet set) {
    platform::EventSourceRegistrar registrar(program.machine().registry());
    registrar.registerSource(EventSourceSettingsOf(program, set));
}

} // namespace ravenhold

#include "ravenhold/startup/checks/message_store.h"

#include "platform/core/text.h"
#include "ravenhold/common/external_program.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/message_catalogue.h"
#include "ravenhold/log/error_line.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/checks/check_support.h"
#include "ravenhold/startup/main_form.h"

namespace ravenhold {

namespace {

// The program folder may hold blanks ("C:\Program Files\..."), so the component's path is quoted:
// unquoted, regsvr32 would be handed the pieces of the path as separate arguments.
void RegisterDominoDirectoryComponent(Program& program) {
    const std::string command =
        "regsvr32 \"" + FileBesideProgram(program, kDominoDirectoryComponent) + "\" /s";
    // Started and left to itself: neither its start nor its outcome is looked at.
    AttemptQuietly([&] { StartProgram(program.machine().processes(), command, platform::kMinimizedFocus); });
}

[[noreturn]] void RefuseDominoHost(Program& program) {
    const std::string text = program.localisation().mymyLoadString(msg::kUnsupportedMessageStore);
    if (program.SilentMode) {
        AttemptQuietly([&] { program.LogEvent(text, platform::EventType::Error); });
    } else {
        ShowCheckMessage(program, text);
    }
    // At once: no log to close and no options to save yet.
    program.EndProcess(kExitRefused);
}

} // namespace

BackEnd BackEndOfConnector(std::string_view connector) {
    if (platform::equalsNoCase(connector, kDominoConnector)) {
        return kBackEndDomino;
    }
    if (platform::equalsNoCase(connector, kActiveDirectoryConnector)) {
        return kBackEndExchange2000;
    }
    return kBackEndExchange55;
}

void MessageStoreBackEnd(Program& program) {
    const std::string connector =
        program.registry()
            .GetRegValue(HKEY_LOCAL_MACHINE, kSystemParametersKey, kConnectorValue, REG_SZ, "")
            .toText();
    program.BackEndType = BackEndOfConnector(connector);
    if (program.BackEndType != kBackEndDomino) {
        return;
    }
    if (!program.IsHostVersionAtLeast(4, 0, 3, 0)) {
        RefuseDominoHost(program);
    }
    program.mainForm().messageOption().setEnabled(false);
    if (!program.IsHostVersionAtLeast(4, 0, 3, 70)) {
        RegisterDominoDirectoryComponent(program);
    }
}

} // namespace ravenhold

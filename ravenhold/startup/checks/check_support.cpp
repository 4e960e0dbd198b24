#include "ravenhold/startup/checks/check_support.h"

#include "ravenhold/common/vb_text.h"
#include "ravenhold/log/error_line.h"
#include "ravenhold/program.h"

namespace ravenhold {

void ShowCheckMessage(Program& program, std::string_view text) {
    program.ui().messageBox(text, ui::vbOKOnly, kProgramName);
}

void RefuseStart(Program& program, std::string_view boxText, std::string_view silentText) {
    if (program.SilentMode) {
        // An event log that cannot be written loses the text; the refusal stands all the same and
        // the exit code tells the scheduler.
        AttemptQuietly([&] { program.LogEvent(silentText, platform::EventType::Error); });
    } else {
        ShowCheckMessage(program, boxText);
    }
    program.ExitProgram();
}

std::string FileBesideProgram(const Program& program, std::string_view fileName) {
    return WithFinalBackslash(program.programFolder()).append(fileName);
}

} // namespace ravenhold

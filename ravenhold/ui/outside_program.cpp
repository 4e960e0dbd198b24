#include "ravenhold/ui/outside_program.h"

#include <optional>

#include "platform/core/error.h"
#include "platform/process/processes.h"

namespace ravenhold::ui {

std::string NotStartedText(std::string_view program, std::string_view target, std::string_view reason) {
    return "The program " + std::string(program) + " could not open " + std::string(target) + ": " +
           std::string(reason) + ".";
}

bool StartForUser(UiPort& ui, platform::Processes& processes, std::string_view program,
                  std::string_view target, std::string_view title,
                  const std::function<std::uint32_t()>& start, std::chrono::milliseconds watch) {
    std::optional<std::string> reason;
    try {
        const std::uint32_t pid = start();
        if (processes.wait(pid, static_cast<std::int32_t>(watch.count())) == platform::WaitResult::Ended) {
            const std::optional<int> code = processes.exitCode(pid);
            if (code && *code != 0) {
                reason = "it ended at once with exit code " + std::to_string(*code);
            }
        }
    } catch (const platform::Error& e) {
        reason =
            "it could not be started (error " + std::to_string(e.number()) + ", " + e.description() + ")";
    }
    if (!reason) {
        return true;
    }
    try {
        ui.messageBox(NotStartedText(program, target, *reason), vbOKOnly | vbExclamation, title);
    } catch (const platform::Error&) {
        // The box is the report; there is nowhere else to say it.
    }
    return false;
}

} // namespace ravenhold::ui

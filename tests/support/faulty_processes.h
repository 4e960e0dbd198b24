#pragma once
// The processes under the fault plan: "start" (path: the command line, second: the window style),
// "wait", "exitCode" (path: the process id), "setPriorityClass" (second: the class) and "startHost"
// (path: the host program). Refused: a failed wait, no exit code, false, a missing program.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/process/processes.h"
#include "tests/support/fault_plan.h"

namespace testing_support {

class FaultyProcesses : public platform::ProcessesWrapper {
public:
    FaultyProcesses(platform::Processes& target, FaultPlan& plan) : ProcessesWrapper(target), plan_(plan) {}
    std::uint32_t start(std::string_view commandLine, int windowStyle,
                        std::optional<std::string> currentDirectory = std::nullopt) override {
        return passOn(plan_.enter("start", commandLine, std::to_string(windowStyle)))
                   ? target_.start(commandLine, windowStyle, std::move(currentDirectory))
                   : 0;
    }
    platform::WaitResult wait(std::uint32_t pid, std::int32_t timeoutMs) override {
        return passOn(plan_.enter("wait", std::to_string(pid))) ? target_.wait(pid, timeoutMs)
                                                                : platform::WaitResult::Failed;
    }
    std::optional<int> exitCode(std::uint32_t pid) const override {
        return passOn(plan_.enter("exitCode", std::to_string(pid))) ? target_.exitCode(pid) : std::nullopt;
    }
    bool setPriorityClass(std::uint32_t priorityClass) override {
        const Effect e = plan_.enter("setPriorityClass", "", std::to_string(priorityClass));
        return passOn(e) ? target_.setPriorityClass(priorityClass) : e == Effect::Skip;
    }
    // path: the host program; a refused start fails as a missing program does.
    std::unique_ptr<platform::HostProcess> startHost(const platform::HostCommand& command) override {
        if (!passOn(plan_.enter("startHost", command.program))) {
            platform::raise(platform::kFileNotFound);
        }
        return target_.startHost(command);
    }

private:
    FaultPlan& plan_;
};

} // namespace testing_support

// The shell over the process layer: a web address goes to the machine's browser, anything else to
// its explorer, each started by bare name and never waited for.

#include <string>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/process/processes.h"
#include "platform/shell/shell.h"

namespace platform {

namespace {

class ProcessShell : public Shell {
public:
    explicit ProcessShell(std::function<Processes&()> processes) : processes_(std::move(processes)) {}

    std::uint32_t open(std::string_view target, std::string_view workingFolder, int showCommand) override {
        if (target.find_first_not_of(" \t") == std::string_view::npos) {
            raise(kInvalidProcedureCall);
        }
        const std::string program = std::string(openerOf(target)) + " ";
        std::optional<std::string> folder;
        if (!workingFolder.empty()) {
            folder = std::string(workingFolder);
        }
        // One argument, quoted as the C runtime splits it: an address may hold blanks or quotes.
        return processes_().start(program + CommandLine::quote(target), showCommand, folder);
    }

private:
    std::function<Processes&()> processes_;
};

} // namespace

bool isWebAddress(std::string_view text) {
    const auto startsWith = [&](std::string_view prefix) {
        return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
    };
    return startsWith("http://") || startsWith("https://");
}

std::string_view openerOf(std::string_view target) {
    return isWebAddress(target) ? "browser" : "explorer";
}

std::unique_ptr<Shell> makeProcessShell(std::function<Processes&()> processes) {
    return std::make_unique<ProcessShell>(std::move(processes));
}

} // namespace platform

#pragma once
// The desktop's shell: opening a document or a web address with its default program
// (ShellExecute with the default verb). Never waits for the program it starts.
//
// The POSIX realisation starts the machine's "browser" for a web address and its "explorer" for a
// Windows path, both resolved as the process layer resolves bare names (the machine's [programs]
// table first, then the stand-in beside the program, which hands the target to xdg-open).
//
// Ownership and threads: a shell keeps nothing between calls but the function that answers the
// process facility, which must stay callable for the shell's life; calls may come from any thread
// that may use that facility. The program started belongs to nobody: it is neither waited for nor
// ended with the caller.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Processes;

class Shell {
public:
    virtual ~Shell() = default;
    // Opens `target` (an http or https address, or a Windows path) with its default program in
    // `workingFolder` (a Windows path; the caller's current directory when empty) and the window
    // style `showCommand`, and answers the process id of the program started (openerOf(target)).
    // Raises the process layer's error when the program cannot be started (53 when there is none),
    // 5 for an empty target.
    virtual std::uint32_t open(std::string_view target, std::string_view workingFolder, int showCommand) = 0;
};

// `processes` answers the machine's process facility at the time of each call.
std::unique_ptr<Shell> makeProcessShell(std::function<Processes&()> processes);

// Whether `text` is an http or https address (letter case ignored).
bool isWebAddress(std::string_view text);

// The bare name of the program that opens `target`: "browser" for a web address, else "explorer".
std::string_view openerOf(std::string_view target);

} // namespace platform

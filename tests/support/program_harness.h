#pragma once
// What every fixture that runs a Ravenhold program over a test machine shares: the program folder
// on drive C, a program whose end throws ProgramEnded instead of ending the test, running a body
// up to that end, registry values laid into the machine, and the recorder's notes of the programs
// started. Header-only: each fixture links the program itself.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "ravenhold/program.h"
#include "ravenhold/ui/ui_port.h"

namespace testing_support {

// The program folder's Windows name, and its host folder below a machine's drive C (created).
inline constexpr const char* kProgramFolder = "C:\\Program Files\\Tarnwick\\Ravenhold";
inline std::filesystem::path makeProgramFolder(const std::filesystem::path& driveC) {
    const std::filesystem::path folder = driveC / "Program Files" / "Tarnwick" / "Ravenhold";
    std::filesystem::create_directories(folder);
    return folder;
}

// A program over the machine with this command-line text; ending it throws ProgramEnded.
inline std::unique_ptr<ravenhold::Program> startProgram(platform::Machine& machine, ravenhold::ui::UiPort& ui,
                                                        const std::string& arguments) {
    return std::make_unique<ravenhold::Program>(machine, ui, arguments,
                                                [](int code) { throw ravenhold::ProgramEnded{code}; });
}

// Runs `body`; the exit code when it ended the program, nullopt when it returned.
inline std::optional<int> endsWith(const std::function<void()>& body) {
    try {
        body();
    } catch (const ravenhold::ProgramEnded& end) {
        return end.exitCode;
    }
    return std::nullopt;
}

// A value of a key (created when missing) in the machine's hive.
inline void setValue(platform::Machine& machine, const std::string& key, const platform::RegValue& value) {
    machine.registry().createKey(key);
    machine.registry().setValue(key, value);
}

// The lines the recorder wrote into the machine, one per program it stood for.
inline std::vector<std::string> recordedLines(const std::filesystem::path& machineDir) {
    std::vector<std::string> lines;
    std::ifstream in(machineDir / "recorded-programs.jsonl");
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The base of the program fixtures: the machine they open, and what they all do with it.
class ProgramHarness : public ::testing::Test {
protected:
    // Runs `body`; the exit code when it ended the program, nullopt when it returned.
    static std::optional<int> endsWith(const std::function<void()>& body) {
        return testing_support::endsWith(body);
    }

    // Registry values of the machine (the key is created when missing).
    void setDword(const std::string& key, const std::string& name, std::uint32_t v) {
        setValue(*machine_, key, platform::RegValue::dword(name, v));
    }
    void setString(const std::string& key, const std::string& name, const std::string& v) {
        setValue(*machine_, key, platform::RegValue::string(name, v));
    }
    std::optional<platform::RegValue> value(const std::string& key, const std::string& name) {
        return machine_->registry().value(key, name);
    }

    std::vector<platform::EventEntry> events() const { return machine_->eventLog().entries(); }

    std::unique_ptr<platform::Machine> machine_;
};

} // namespace testing_support

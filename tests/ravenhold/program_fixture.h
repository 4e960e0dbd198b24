#pragma once
// A program over a temporary machine: the machine's clock stands still at 3 December 2008,
// 15:45:07, notepad and explorer are the recorder, the program folder is
// C:\Program Files\Tarnwick\Ravenhold, and the exit hook throws ProgramEnded.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/program.h"
#include "ravenhold/ui/scripted_ui.h"
#include "tests/support/temp_machine.h"

namespace ravenhold_test {

inline constexpr const char* kProgramFolder = "C:\\Program Files\\Tarnwick\\Ravenhold";

class ProgramFixture : public ::testing::Test {
protected:
    explicit ProgramFixture(std::string extraIni = "");

    // The program with this command-line text (made afresh on every call).
    ravenhold::Program& start(const std::string& arguments = "");
    ravenhold::frmMain& window() { return program_->mainWindow(); }

    // Runs `body`; the exit code when it ended the program, nullopt when it returned.
    static std::optional<int> endsWith(const std::function<void()>& body);

    // Registry and files of the machine.
    void setDword(const std::string& key, const std::string& name, std::uint32_t value);
    void setString(const std::string& key, const std::string& name, const std::string& value);
    std::optional<platform::RegValue> value(const std::string& key, const std::string& name);
    // A host path of drive D.
    std::filesystem::path onD(const std::string& relative) const { return temp_.driveD() / relative; }

    std::vector<platform::EventEntry> events() const { return machine_->eventLog().entries(); }
    // Lines written by the recorder that stands for notepad and explorer.
    std::vector<std::string> recordedPrograms() const;

    testing_support::TempMachine temp_;
    std::filesystem::path programHost_;
    std::unique_ptr<platform::Machine> machine_;
    ravenhold::ui::ScriptedUi ui_;
    std::unique_ptr<ravenhold::Program> program_;
};

} // namespace ravenhold_test

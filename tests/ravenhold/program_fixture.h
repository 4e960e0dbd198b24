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
#include "tests/support/program_harness.h"
#include "tests/support/temp_machine.h"

namespace ravenhold_test {

using testing_support::kProgramFolder;

class ProgramFixture : public testing_support::ProgramHarness {
protected:
    explicit ProgramFixture(std::string extraIni = "");

    // The program with this command-line text (made afresh on every call).
    ravenhold::Program& start(const std::string& arguments = "");
    ravenhold::frmMain& window() { return program_->mainWindow(); }

    // A host path of drive D.
    std::filesystem::path onD(const std::string& relative) const { return temp_.driveD() / relative; }

    // Lines written by the recorder that stands for notepad and explorer.
    std::vector<std::string> recordedPrograms() const;

    testing_support::TempMachine temp_;
    std::filesystem::path programHost_;
    ravenhold::ui::ScriptedUi ui_;
    std::unique_ptr<ravenhold::Program> program_;
};

} // namespace ravenhold_test

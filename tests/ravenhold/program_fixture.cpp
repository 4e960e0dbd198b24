#include "tests/ravenhold/program_fixture.h"

#include <fstream>
#include <sstream>

namespace ravenhold_test {

namespace fs = std::filesystem;

namespace {

std::string machineIni(const std::string& extra) {
    return "[clock]\nfixed = 2008-12-03 15:45:07\n[programs]\nnotepad = " RH_TOOLS_DIR
           "/record-program\nexplorer = " RH_TOOLS_DIR "/record-program\n[host]\nstate = running\n" +
           extra;
}

} // namespace

ProgramFixture::ProgramFixture(std::string extraIni) : temp_(machineIni(extraIni)) {
    programHost_ = testing_support::makeProgramFolder(temp_.driveC());
    machine_ = platform::Machine::open(temp_.dir(), programHost_);
}

ravenhold::Program& ProgramFixture::start(const std::string& arguments) {
    program_.reset();
    program_ = testing_support::startProgram(*machine_, ui_, arguments);
    return *program_;
}

std::vector<std::string> ProgramFixture::recordedPrograms() const {
    return testing_support::recordedLines(temp_.dir());
}

} // namespace ravenhold_test

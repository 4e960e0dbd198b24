#include "tests/support/temp_machine.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ravenhold-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only folders would stop the removal; give the owner write access back first.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow,
                        ec);
    }
    fs::remove_all(path_, ec);
}

void writeHostFile(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string readHostFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

TempMachine::TempMachine(std::string_view machineIni) {
    std::string ini(machineIni);
    if (ini.find("[drives]") == std::string::npos) {
        ini += "\n[drives]\nD=drive_d\n";
    }
    // Tests keep their events to the machine's own log, not the host's syslog.
    if (ini.find("[eventlog]") == std::string::npos) {
        ini += "\n[eventlog]\nsyslog=no\n";
    }
    writeHostFile(dir_.path() / "machine.ini", ini);
    fs::create_directories(driveC());
    fs::create_directories(driveD());
}

platform::MachineConfig TempMachine::config() const {
    return platform::MachineConfig::load(dir_.path());
}

void TempMachine::writeFile(const fs::path& relative, std::string_view bytes) const {
    writeHostFile(dir_.path() / relative, bytes);
}

std::string TempMachine::readFile(const fs::path& relative) const {
    return readHostFile(dir_.path() / relative);
}

} // namespace testing_support

// Fuzz target: any bytes as an initialisation file that the program writes one key into
// (WritePrivateProfileString, as the backup writes exmerge.ini), with the section, key and value
// taken from the input too (its four parts, cut at "====" lines). A text that would leave its line
// is refused with the file unchanged; otherwise the write succeeds, writing the same again changes
// nothing, and the export program reads the key back with the value written whenever section,
// key and value are plain texts.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/common/fuzz_support.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/system/system.h"
#include "platform/text/codepage.h"
#include "tools/exmerge/settings.h"

namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A text that any reader of initialisation files takes as it is: printable ASCII, no blank at
// either end, none of the characters that make up sections, keys and comments.
bool plain(std::string_view text) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ') {
        return false;
    }
    for (const char c : text) {
        if (c < ' ' || c > '~' || c == '[' || c == ']' || c == '=' || c == ';') {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFolder scratch;
    static const platform::MachineConfig config = [] {
        fuzz::writeFile(scratch.path() / "machine.ini", "[drives]\nC=drive_c\n");
        std::filesystem::create_directories(scratch.path() / "drive_c");
        return platform::MachineConfig::load(scratch.path());
    }();
    static const platform::Paths paths(config, scratch.path() / "drive_c");
    static const platform::CodePage codePage(1252);
    static const auto writer = platform::makeProfileWriter(paths, codePage);

    const std::vector<std::string> input = fuzz::parts(fuzz::text(data, size), 4);
    const std::string& section = input[1].empty() ? std::string("EXMERGE") : input[1];
    const std::string& key = input[2].empty() ? std::string("DataDirectoryName") : input[2];
    const std::string& value = input[3];
    const std::filesystem::path host = scratch.path() / "drive_c" / "exmerge.ini";
    fuzz::writeFile(host, input[0]);

    const auto breaks = [](std::string_view t) { return t.find_first_of("\r\n") != std::string_view::npos; };
    const std::string_view name = platform::trim(key);
    if (breaks(section) || breaks(key) || breaks(value) || section.find(']') != std::string::npos ||
        key.find('=') != std::string::npos || name.starts_with('[') || name.starts_with(';')) {
        fuzz::require(!writer->writeString(section, key, value, "C:\\exmerge.ini"),
                      "a text off its line is refused");
        fuzz::require(readAll(host) == input[0], "a refused write changes nothing");
        return 0;
    }
    fuzz::require(writer->writeString(section, key, value, "C:\\exmerge.ini"), "the write succeeds");
    const std::string written = readAll(host);
    fuzz::require(writer->writeString(section, key, value, "C:\\exmerge.ini"), "the second write succeeds");
    fuzz::require(readAll(host) == written, "writing the same again changes nothing");

    if (plain(section) && plain(key) && (value.empty() || plain(value))) {
        const exmerge::Section keys = exmerge::readSection(codePage.fromAnsi(written), section);
        const auto found = keys.find(key);
        fuzz::require(found != keys.end() && found->second == value, "the value written reads back");
    }
    return 0;
}

// Fuzz target: any bytes as a machine's machine.ini, read as every program reads it, with the
// settings the facilities take from it. A file is either refused with an error that names it, or
// every setting has a value; the machine's paths then map Windows paths through its drives and
// shares without failing in any other way than their contracts say.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/common/fuzz_support.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/ini.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/core/regional_formats.h"
#include "platform/directory/settings.h"
#include "platform/sql/sql_settings.h"

namespace {

// Runs `read`; a platform::Error it raises is one of the settings' own clear errors.
template <class F> void setting(F read) {
    try {
        read();
    } catch (const platform::MachineError& e) {
        fuzz::require(std::string(e.what()).find("machine.ini") != std::string::npos,
                      "a refused setting names machine.ini");
    } catch (const platform::Error& e) {
        fuzz::require(!e.description().empty(), "a refused setting says why");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFolder scratch;
    const std::string text(fuzz::text(data, size));
    fuzz::writeFile(scratch.path() / "machine.ini", text);

    try {
        (void)platform::IniDocument::parse(text, "machine.ini");
    } catch (const platform::IniError& e) {
        fuzz::require(std::string(e.what()).starts_with("machine.ini:"),
                      "a syntax error names file and line");
    }

    platform::MachineConfig config;
    try {
        config = platform::MachineConfig::load(scratch.path());
    } catch (const platform::MachineError& e) {
        fuzz::require(std::string(e.what()).find("machine.ini") != std::string::npos,
                      "a refused machine.ini is named");
        return 0;
    }
    setting([&] { (void)platform::sql::readSqlSettings(config); });
    (void)platform::directory::DirectorySettings::load(config);
    setting([&] {
        const platform::RegionalFormats formats(config);
        const platform::LocalDateTime t{2008, 12, 3, 15, 45, 7};
        (void)formats.shortDate(t);
        (void)formats.longTime(t);
        (void)formats.shortTime(t);
    });
    setting([&] {
        const platform::Paths paths(config, scratch.path());
        for (const char* path : {"C:\\Program Files\\x.exe", "D:\\Backup\\", "Z:\\tmp",
                                 "\\\\server\\share\\f", "relative\\file", "E:", "C:\\..\\..\\x"}) {
            setting([&] { (void)paths.toHost(path); });
            setting([&] { (void)paths.fullPath(path); });
        }
        (void)paths.overlap("C:\\A", "C:\\A\\B");
        (void)paths.programFolder();
    });
    return 0;
}

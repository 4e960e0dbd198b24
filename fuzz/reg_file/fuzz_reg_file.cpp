// Fuzz target: any bytes as a file that the registry editor imports ("regedit /s"), in either
// version ("REGEDIT4" or "Windows Registry Editor Version 5.00", UTF-8 or UTF-16LE). A file is either
// refused with the line it fails on, or it imports without error; an import exported again reads
// back to the same registry, and that export is stable.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/common/fuzz_support.h"
#include "fuzz/common/registry_walk.h"
#include "platform/core/error.h"
#include "platform/registry/memory_registry.h"
#include "platform/registry/reg_file.h"

namespace {

void importAndExport(std::string_view bytes, int codePage) {
    platform::RegFile file;
    try {
        file = platform::parseRegFile(bytes, codePage);
    } catch (const platform::RegFileError& e) {
        fuzz::require(e.line() >= 1 && !e.reason().empty(), "an error names its line and reason");
        return;
    }
    fuzz::require(file.version == 4 || file.version == 5, "version 4 or 5");
    platform::MemoryRegistry imported;
    // What the parser accepts, the registry takes: a key or value it refuses is the file's fault,
    // to be reported with its line by the parser.
    platform::applyRegFile(imported, file);

    const std::optional<std::string> exported = platform::exportRegBranch(imported, "");
    fuzz::require(exported.has_value(), "the root exports");
    for (const std::string& stored : {*exported, platform::toUtf16leFile(*exported)}) {
        platform::MemoryRegistry again;
        platform::applyRegFile(again, platform::parseRegFile(stored, 1252));
        const std::optional<std::string> reexported = platform::exportRegBranch(again, "");
        fuzz::require(reexported == exported, "an export reads back to the same export");
    }
    for (const std::string& key : imported.subKeys("")) {
        fuzz::require(platform::exportRegBranch(imported, key).has_value(), "each key exports");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::text(data, size);
    importAndExport(bytes, 1252);
    if (bytes.starts_with(platform::kRegHeader4)) {
        importAndExport(bytes, 932);
    }
    return 0;
}

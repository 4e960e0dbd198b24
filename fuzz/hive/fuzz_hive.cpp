// Fuzz target: any bytes as the machine's registry hive. Reading a damaged hive raises only
// "The configuration registry database is corrupt."; a hive that reads is saved again after a
// change, and the saved hive reads back to what was read plus the change.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/common/fuzz_support.h"
#include "fuzz/common/registry_walk.h"
#include "platform/core/error.h"
#include "platform/registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFolder scratch;
    const std::filesystem::path hive = scratch.path() / "registry" / "HKEY_LOCAL_MACHINE.reg";
    fuzz::writeFile(hive, fuzz::text(data, size));

    std::string before;
    bool hadMark = false;
    {
        const auto registry = platform::makeHiveRegistry(hive, 1252);
        try {
            before = fuzz::walk(*registry);
        } catch (const platform::Error& e) {
            fuzz::require(e.number() == platform::kRegistryCorrupt);
            return 0;
        }
        hadMark = registry->keyExists("Fuzz");
        registry->update([](platform::Registry& r) {
            r.createKey("Fuzz");
            r.setValue("Fuzz", platform::RegValue::string("Checked", "yes"));
        });
    }
    const auto reread = platform::makeHiveRegistry(hive, 1252);
    const std::optional<platform::RegValue> mark = reread->value("Fuzz", "Checked");
    fuzz::require(mark && mark->text() == "yes");
    if (!hadMark) {
        // Without the mark, the saved hive is the hive as read.
        reread->deleteKey("Fuzz");
        fuzz::require(fuzz::walk(*reread) == before);
    }
    return 0;
}

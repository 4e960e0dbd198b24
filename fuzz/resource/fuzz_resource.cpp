// Fuzz target: any bytes handed to the resource-library reader as a DLL. The reader must answer
// every lookup without reading outside the input, whatever the input is.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text/languages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto library =
        platform::ResourceLibrary::fromBytes(std::string(reinterpret_cast<const char*>(data), size));
    if (!library) {
        return 0;
    }
    // Numbers in the first, second and last blocks, in the first language found and in two given ones.
    for (std::uint32_t id : {0u, 1u, 5u, 15u, 16u, 40u, 200u, 300u, 65535u}) {
        (void)library->string(id);
        (void)library->string(id, std::uint16_t{1031});
        (void)library->string(id, std::uint16_t{1033});
    }
    return 0;
}

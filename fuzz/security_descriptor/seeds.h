#pragma once
// Seed descriptors for the fuzz target: a mail store's descriptor with object ACEs for the Send-As
// and Receive-As rights, one with a SACL and callback data, a NULL DACL and a minimal one.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fuzz_security {

// Each seed with a file name for the corpus folder.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds();

} // namespace fuzz_security

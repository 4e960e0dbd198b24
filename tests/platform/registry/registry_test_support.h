#pragma once
// Helpers of the registry tests: a readable dump of a whole registry to compare registries with,
// and the test's own UTF-16LE encoding of expected files.

#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace registry_test {

// Every key (in enumeration order) with its values: "[path]" lines followed by
// "name|type|hex bytes" lines. Two registries with the same content give the same dump.
std::string dump(platform::Registry& registry);

// `text` (UTF-8, LF) as the registry editor stores it: byte-order mark, UTF-16LE, CR LF. Written
// independently of the code under test.
std::string asUtf16leCrLf(std::string_view text);

std::string readDataFile(std::string_view name);

} // namespace registry_test

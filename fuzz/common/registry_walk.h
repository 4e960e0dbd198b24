#pragma once
// The whole of a registry as one text (every key with its values, depth first), for comparing two
// registries in the fuzz targets.

#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace fuzz {

inline void walkKey(platform::Registry& registry, const std::string& key, std::string& out) {
    out += "[" + key + "]\n";
    for (const platform::RegValue& v : registry.values(key)) {
        out += v.name + "|" + std::to_string(v.type) + "|" + std::string(v.data.begin(), v.data.end()) + "\n";
    }
    for (const std::string& child : registry.subKeys(key)) {
        walkKey(registry, key.empty() ? child : key + "\\" + child, out);
    }
}

inline std::string walk(platform::Registry& registry) {
    std::string out;
    walkKey(registry, "", out);
    return out;
}

} // namespace fuzz

/*
 * Helpers that turn registry content and expected text into plain strings, so that tests can
 * compare them with ordinary equality. The dump walks the keys depth first, parent before
 * children, appending to one string handed down the recursion. The encoder works byte by byte
 * through UTF-8 input and emits 16-bit units through a shared helper.
 */
#include "tests/platform/registry/registry_test_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace registry_test {

namespace {

void dumpKey(platform::Registry& registry, const std::string& key, std::string& out) {
    out += "[" + key + "]\n";
    for (const auto& v : registry.values(key)) {
        out += v.name + "|" + std::to_string(v.type) + "|";
        for (auto b : v.data) {
            // Two hex digits, a blank and the terminating null fill the four bytes exactly.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02x ", b);
            out += buf;
        }
        out += "\n";
    }
    for (const auto& sub : registry.subKeys(key)) {
        // The root's path is empty, so its children get no leading backslash.
        dumpKey(registry, key.empty() ? sub : key + "\\" + sub, out);
    }
}

void putUnit(std::string& out, unsigned unit) {
    // Low byte first: 0x20AC goes out as AC 20.
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

} // namespace

std::string dump(platform::Registry& registry) {
    std::string out;
    dumpKey(registry, "", out);
    return out;
}

std::string asUtf16leCrLf(std::string_view text) {
    std::string out = "\xFF\xFE";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            putUnit(out, '\r');
            putUnit(out, '\n');
        } else if (c < 0x80) {
            putUnit(out, c);
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            putUnit(out, ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3Fu));
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            // Payload bits of 4, 6 and 6: E2 82 AC gives 0x20AC.
            unsigned unit = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                            (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            i += 2;
            putUnit(out, unit);
        } else {
            // Also reached by a sequence cut off at the end of the text.
            throw std::invalid_argument("asUtf16leCrLf: only characters of the basic plane");
        }
    }
    return out;
}

std::string readDataFile(std::string_view name) {
    std::ifstream in(std::string(REGISTRY_TEST_DATA) + "/" + std::string(name), std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing test data " + std::string(name));
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

} // namespace registry_test

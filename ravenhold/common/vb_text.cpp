/*
 * Measures, searches and cuts text, translating between 1-based positions and zero-based string
 * offsets.
 */
#include "ravenhold/common/vb_text.h"

#include "platform/core/error.h"
#include "platform/core/text.h"

namespace ravenhold {

long Len(std::string_view utf8) {
    long units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) { // the first byte of each character
            // A lead byte of 0xF0 or above starts a four-byte character, which takes a surrogate
            // pair: bytes 61 F0 9F 98 80 count 1 + 2 = 3.
            units += c >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

long InStrNoCase(long start, std::string_view text, std::string_view marker) {
    if (start < 1) {
        throw platform::Error(platform::kInvalidProcedureCall);
    }
    // A start of 3 searches from offset 2; a hit at offset 4 returns 5.
    const std::size_t at = platform::findNoCase(text, marker, static_cast<std::size_t>(start - 1));
    return at == std::string_view::npos ? 0 : static_cast<long>(at) + 1;
}

std::string Mid(std::string_view text, long start, long length) {
    if (start < 1 || length < 0) {
        throw platform::Error(platform::kInvalidProcedureCall);
    }
    const auto from = static_cast<std::size_t>(start - 1);
    // Checked first because substr throws when the offset lies beyond the end.
    if (from >= text.size()) {
        return {};
    }
    return std::string(text.substr(from, static_cast<std::size_t>(length)));
}

} // namespace ravenhold

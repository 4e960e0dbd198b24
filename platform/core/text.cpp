/*
 * Handles letter case in UTF-8 text, along with small helpers for hexadecimal digits, trimming and
 * encoding. Case mapping and comparison both decode one character at a time and map it by simple
 * arithmetic; the mapping then encodes it again, while the comparison works on the lowered values
 * directly. Only ASCII and the accented Latin-1 letters have a case here, independent of any
 * locale. The equality, search and prefix tests all build on these two paths.
 */
#include "platform/core/text.h"

#include <cstdint>

namespace platform {

namespace {

// Decodes one UTF-8 sequence at `i`; malformed bytes come back as themselves so that any byte
// string survives a round trip.
char32_t decode(std::string_view s, std::size_t& i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80 || i + 1 >= s.size()) {
        ++i;
        return b0;
    }
    auto cont = [&](std::size_t k) { return (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    // Only two-byte sequences are joined: C3 A9 gives (3 << 6) | 0x29 = 0xE9. The bytes of longer
    // ones are taken singly.
    if ((b0 & 0xE0) == 0xC0 && cont(i + 1)) {
        char32_t c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        i += 2;
        return c;
    }
    ++i;
    // The mark lies above all code points, so the case mappings pass the value through and encode
    // can tell it from a character.
    return b0 | 0x80000000u; // marks a raw byte
}

void encode(char32_t c, std::string& out) {
    if (c & 0x80000000u) {
        out.push_back(static_cast<char>(c & 0xFF));
    } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        // Two bytes are enough, since decode joins nothing above 0x7FF.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

char32_t upper(char32_t c) {
    if (c >= 'a' && c <= 'z') {
        return c - 32;
    }
    // Latin-1 keeps its pairs 32 apart, as ASCII does: 0xE9 becomes 0xC9. 0xF7 is the division
    // sign; 0xFF is left out because its capital lies outside Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
        return c - 32;
    }
    return c;
}

char32_t lower(char32_t c) {
    if (c >= 'A' && c <= 'Z') {
        return c + 32;
    }
    // 0xD7 is the multiplication sign, which has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
        return c + 32;
    }
    return c;
}

template <class F> std::string mapCase(std::string_view text, F f) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // decode moves i forward, which is why the loop header has no step.
        char32_t c = decode(text, i);
        encode(f(c), out);
    }
    return out;
}

char32_t fold(char32_t c) {
    return lower(c);
}

} // namespace

std::string toUpper(std::string_view text) {
    return mapCase(text, upper);
}

std::string toLower(std::string_view text) {
    return mapCase(text, lower);
}

int compareNoCase(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ca = fold(decode(a, i));
        char32_t cb = fold(decode(b, j));
        if (ca != cb) {
            // The order is that of the lower-cased code points, so '_' (0x5F) sorts before the
            // letters.
            return ca < cb ? -1 : 1;
        }
    }
    // With all shared characters equal, the shorter text comes first: "ab" before "ABC".
    if (i < a.size()) {
        return 1;
    }
    if (j < b.size()) {
        return -1;
    }
    return 0;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return compareNoCase(a, b) == 0;
}

std::size_t findNoCase(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (needle.empty()) {
        // An empty needle is found at `from` itself, the end of the text included.
        return from <= haystack.size() ? from : std::string_view::npos;
    }
    std::string h = toLower(haystack);
    std::string n = toLower(needle);
    // Lower-casing keeps byte lengths for the letters mapped, so positions agree.
    return h.find(n, from);
}

bool containsNoCase(std::string_view haystack, std::string_view needle) {
    return findNoCase(haystack, needle) != std::string_view::npos;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    // Letter case changes the byte length of no letter mapped, so the prefix's length in bytes marks
    // the part of `text` to compare.
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Negative, so that callers can tell a bad character from the digit 0.
    return -1;
}

std::string_view trim(std::string_view text) {
    // Only blanks and tabs go; line ends stay. The result is a view into the caller's text and
    // valid only as long as that is.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Covers up to four bytes, unlike encode: 0x20AC takes the three-byte branch and gives E2 82
    // AC.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace platform

#pragma once
// Text helpers with Windows semantics: names compared without regard to letter case.

#include <string>
#include <string_view>

namespace platform {

// Upper and lower case of UTF-8 text. ASCII and the Latin-1 letters are mapped (as Windows' file
// system and registry compare names); other characters are kept as they are.
std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);

// Equality and ordering without regard to letter case, as above.
bool equalsNoCase(std::string_view a, std::string_view b);
int compareNoCase(std::string_view a, std::string_view b);

// Case-insensitive substring search: the byte position of the first occurrence of `needle` at or
// after `from`, or std::string_view::npos.
std::size_t findNoCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);
bool containsNoCase(std::string_view haystack, std::string_view needle);
// Whether `text` begins with `prefix`, without regard to letter case.
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// Ordering for maps keyed by names that Windows compares without regard to case.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compareNoCase(a, b) < 0; }
};

// The value of a hexadecimal digit (either case), or -1 for any other character.
int hexDigitValue(char c);

// Appends the UTF-8 form of one Unicode code point (the caller passes valid code points).
void appendUtf8(std::string& out, char32_t codePoint);

// Leading and trailing blanks and tabs removed.
std::string_view trim(std::string_view text);

} // namespace platform

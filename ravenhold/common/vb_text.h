#pragma once
// Small text helpers of the program: lengths as the program's checks count them (characters of the
// text as Windows holds it, UTF-16 code units, not bytes of its UTF-8 form) and folder paths with
// their final backslash.

#include <string>
#include <string_view>

namespace ravenhold {

// Len: the number of UTF-16 code units of a UTF-8 text (a character outside the Basic Multilingual
// Plane counts two, as Windows counts it).
long Len(std::string_view utf8);

// Whether the text ends with a backslash.
inline bool EndsWithBackslash(std::string_view text) {
    return !text.empty() && text.back() == '\\';
}

// The folder path with one final backslash added when it has none ("" becomes "\\").
inline std::string WithFinalBackslash(std::string folder) {
    if (!EndsWithBackslash(folder)) {
        folder += '\\';
    }
    return folder;
}

} // namespace ravenhold

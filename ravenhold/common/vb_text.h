#pragma once
// Small text helpers of the program: lengths as the program's checks count them (characters of the
// text as Windows holds it, UTF-16 code units, not bytes of its UTF-8 form), the runtime's InStr and
// Mid, and folder paths with their final backslash.

#include <string>
#include <string_view>
#include <utility>

#include "platform/core/paths.h"

namespace ravenhold {

// Len: the number of UTF-16 code units of a UTF-8 text (a character outside the Basic Multilingual
// Plane counts two, as Windows counts it).
long Len(std::string_view utf8);

// InStr(start, text, marker) compared without regard to case: the 1-based position of the first
// `marker` at or after `start`, 0 when there is none. A start below 1 raises 5 (invalid call).
long InStrNoCase(long start, std::string_view text, std::string_view marker);

// Mid(text, start, length): at most `length` bytes from the 1-based `start`; empty past the end. A
// start below 1 or a negative length raises 5 (invalid call).
std::string Mid(std::string_view text, long start, long length);

// Whether the text ends with a backslash.
inline bool EndsWithBackslash(std::string_view text) {
    return !text.empty() && text.back() == '\\';
}

// The folder path with one final backslash added when it has none ("" becomes "\\").
inline std::string WithFinalBackslash(std::string folder) {
    return platform::Paths::withFinalBackslash(std::move(folder));
}

} // namespace ravenhold

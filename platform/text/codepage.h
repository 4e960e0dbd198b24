#pragma once
// The machine's ANSI code page (default 1252) at every 8-bit text boundary, through iconv.
// Characters the code page lacks become a best-fit character where Windows has one (for 1252: "é"
// exists; "ł" becomes "l"), otherwise "?".
//
// Threads: a CodePage opens its converter for each call and may be used by several threads at once;
// arguments are used only during the call.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class CodePage {
public:
    // Raises platform::Error 5 when iconv does not know the code page.
    explicit CodePage(int number);
    int number() const { return number_; }

    std::string toAnsi(std::string_view utf8) const;
    std::string fromAnsi(std::string_view ansi) const;
    // Whether the code page holds every character of `utf8` as it is: toAnsi neither puts a best
    // fit nor "?" in its place, so the text reads back the same. A name that it does not hold would
    // name something else, or nothing, once written in the code page.
    bool holds(std::string_view utf8) const;

    // UTF-16LE helpers (no byte-order mark added or expected).
    static std::u16string toUtf16(std::string_view utf8);
    static std::string fromUtf16(std::u16string_view utf16);
    static std::string toUtf16leBytes(std::string_view utf8);
    static std::string fromUtf16leBytes(std::string_view bytes);

private:
    int number_;
    std::string iconvName_;
};

// `text` converted between two of iconv's encodings ("UTF-8" to "UTF-7-IMAP", ...); nothing when
// iconv does not know one of them or `text` is not valid in the first.
std::optional<std::string> convertText(std::string_view text, const char* to, const char* from);

// Text with CR LF line ends: every lone LF becomes CR LF (existing CR LF stays).
std::string toCrLf(std::string_view text);

} // namespace platform

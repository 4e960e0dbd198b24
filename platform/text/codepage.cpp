#include "platform/text/codepage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/error.h"
#include "platform/core/text.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ---- UTF-8 and UTF-16 ------------------------------------------------------------------------

// Decodes one UTF-8 sequence at `pos`. Returns the code point and advances `pos`; an ill-formed
// sequence (overlong, surrogate, beyond U+10FFFF, truncated, stray continuation byte) gives nullopt
// and advances by one byte, so that each bad byte is replaced on its own.
std::optional<char32_t> decodeUtf8(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    if (s.size() - pos < static_cast<std::size_t>(length)) {
        ++pos;
        return std::nullopt;
    }
    for (int i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += static_cast<std::size_t>(length);
    return cp;
}

// ---- Best fit ----------------------------------------------------------------------------------

// Latin letters with diacritics that a code page lacks are written as their base letter, as the
// best-fit tables of Windows do ("ł" -> "l" in 1252). Runs of consecutive code points.
struct BestFitRun {
    char32_t first;
    const char* letters;
};
constexpr std::array<BestFitRun, 34> kLatinBestFit{{
    {0x00C0, "AAAAAA"},
    {0x00C7, "CEEEEIIII"},
    {0x00D1, "NOOOOO"},
    {0x00D8, "OUUUUY"},
    {0x00E0, "aaaaaa"},
    {0x00E7, "ceeeeiiii"},
    {0x00F1, "nooooo"},
    {0x00F8, "ouuuuy"},
    {0x00FF, "yAaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi"},
    {0x0134, "JjKkkLlLlLlLlLlNnNnNn"},
    {0x014A, "NnOoOoOo"},
    {0x0154, "RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZz"},
    {0x0180, "bB"},
    {0x0187, "CcDDDd"},
    {0x0191, "F"},
    {0x0193, "G"},
    {0x0197, "IKkl"},
    {0x019D, "NnOOo"},
    {0x01A4, "Pp"},
    {0x01AB, "tTtTUu"},
    {0x01B2, "VYyZz"},
    {0x01CD, "AaIiOoUuUuUuUuUu"},
    {0x01DE, "AaAa"},
    {0x01E4, "GgGgKkOoOo"},
    {0x01F0, "j"},
    {0x01F4, "Gg"},
    {0x01F8, "NnAa"},
    {0x0200, "AaAaEeEeIiIiOoOoRrRrUuUuSsTt"},
    {0x021E, "Hh"},
    {0x0226, "AaEeOoOoOoOoYy"},
    {0x023A, "ACcLT"},
    {0x0243, "BU"},
    {0x0246, "EeJj"},
    {0x024C, "RrYy"},
}};

// Punctuation and blanks with a plain ASCII stand-in.
struct BestFitCharacter {
    char32_t character;
    char ascii;
};
constexpr BestFitCharacter kPunctuationBestFit[]{
    {0x00A0, ' '},  {0x2002, ' '}, {0x2003, ' '},  {0x2009, ' '}, {0x3000, ' '}, {0x2010, '-'},
    {0x2011, '-'},  {0x2012, '-'}, {0x2013, '-'},  {0x2014, '-'}, {0x2212, '-'}, {0x2018, '\''},
    {0x2019, '\''}, {0x201A, ','}, {0x2032, '\''}, {0x201C, '"'}, {0x201D, '"'}, {0x201E, '"'},
    {0x2033, '"'},  {0x2039, '<'}, {0x203A, '>'},  {0x2044, '/'}, {0x2215, '/'}, {0x2216, '\\'},
    {0x2217, '*'},  {0x2223, '|'}, {0x2236, ':'},  {0x223C, '~'},
};

std::optional<char> bestFitAscii(char32_t cp) {
    for (const auto& run : kLatinBestFit) {
        const std::string_view letters(run.letters);
        if (cp >= run.first && cp < run.first + letters.size()) {
            return letters[cp - run.first];
        }
    }
    if (cp >= 0xFF01 && cp <= 0xFF5E) { // full-width ASCII forms
        return static_cast<char>(cp - 0xFEE0);
    }
    for (const auto& fit : kPunctuationBestFit) {
        if (fit.character == cp) {
            return fit.ascii;
        }
    }
    return std::nullopt;
}

// ---- iconv -------------------------------------------------------------------------------------

// The iconv name of a Windows code page number.
std::string iconvNameOf(int number) {
    switch (number) {
    case 65001:
        return "UTF-8";
    case 1200:
        return "UTF-16LE";
    case 1201:
        return "UTF-16BE";
    case 20127:
        return "ASCII";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 949:
        return "CP949";
    case 1361:
        return "JOHAB";
    case 51932:
        return "EUC-JP";
    case 50220:
        return "ISO-2022-JP";
    default:
        break;
    }
    if (number >= 28591 && number <= 28606) {
        return "ISO-8859-" + std::to_string(number - 28590);
    }
    return "CP" + std::to_string(number);
}

class Iconv {
public:
    Iconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of `in` as possible, appending to `out`. Returns false when it stopped at an
    // invalid or incomplete sequence (`in` then starts with it), true when all input was taken.
    bool convert(std::string_view& in, std::string& out) {
        std::array<char, 4096> buffer{};
        while (!in.empty()) {
            // iconv's interface takes a non-const input pointer but does not write through it.
            char* src = const_cast<char*>(in.data());
            std::size_t srcLeft = in.size();
            char* dst = buffer.data();
            std::size_t dstLeft = buffer.size();
            const std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            const int err = errno;
            out.append(buffer.data(), buffer.size() - dstLeft);
            in.remove_prefix(in.size() - srcLeft);
            if (rc != static_cast<std::size_t>(-1)) {
                continue;
            }
            if (err == E2BIG) {
                continue;
            }
            return false; // EILSEQ or EINVAL
        }
        return true;
    }

    // Writes out any state held back (stateful code pages such as 1258) and resets.
    void flush(std::string& out) {
        std::array<char, 64> buffer{};
        char* dst = buffer.data();
        std::size_t dstLeft = buffer.size();
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out.append(buffer.data(), buffer.size() - dstLeft);
    }

private:
    iconv_t cd_;
};

} // namespace

std::optional<std::string> convertText(std::string_view text, const char* to, const char* from) {
    Iconv cd(to, from);
    std::string out;
    if (!cd.ok() || !cd.convert(text, out)) {
        return std::nullopt;
    }
    cd.flush(out);
    return out;
}

namespace {

// The longest prefix of `s` that is well-formed UTF-8.
std::size_t validUtf8Prefix(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t before = pos;
        if (!decodeUtf8(s, pos)) {
            return before;
        }
    }
    return pos;
}

bool isSingleByteCodePage(int number) {
    return (number >= 1250 && number <= 1258) || number == 437 || number == 850 || number == 874 ||
           (number >= 28591 && number <= 28606);
}

// The stand-in for a character the code page lacks: a best-fit character, else "?".
std::string bestFit(const std::string& iconvName, std::string_view character, char32_t cp) {
    if (auto fit = bestFitAscii(cp)) {
        return std::string(1, *fit);
    }
    // glibc's transliteration, where it gives one character (Windows' best fit never widens).
    Iconv translit(iconvName + "//TRANSLIT", "UTF-8");
    Iconv back("UTF-8", iconvName);
    std::string candidate;
    std::string decoded;
    if (!translit.ok() || !back.ok() || !translit.convert(character, candidate)) {
        return "?";
    }
    translit.flush(candidate);
    std::string_view probe = candidate;
    if (candidate.empty() || !back.convert(probe, decoded)) {
        return "?";
    }
    back.flush(decoded);
    std::size_t p = 0;
    if (!decodeUtf8(decoded, p) || p != decoded.size()) {
        return "?";
    }
    return candidate;
}

} // namespace

CodePage::CodePage(int number) : number_(number), iconvName_(iconvNameOf(number)) {
    Iconv to(iconvName_, "UTF-8");
    Iconv from("UTF-8", iconvName_);
    if (number <= 0 || !to.ok() || !from.ok()) {
        raise(kInvalidProcedureCall);
    }
}

std::string CodePage::toAnsi(std::string_view utf8) const {
    std::string out;
    out.reserve(utf8.size());
    Iconv cd(iconvName_, "UTF-8");
    std::size_t pos = 0;
    std::size_t validEnd = 0; // end of the well-formed run that starts at or before pos
    while (pos < utf8.size()) {
        if (pos >= validEnd) {
            validEnd = pos + validUtf8Prefix(utf8.substr(pos));
        }
        if (pos == validEnd) { // an ill-formed byte: "?" in its place
            out += '?';
            ++pos;
            continue;
        }
        // Convert the well-formed run; iconv stops at the first character the code page lacks.
        std::string_view run = utf8.substr(pos, validEnd - pos);
        const bool complete = cd.convert(run, out);
        cd.flush(out);
        pos = validEnd - run.size();
        if (complete) {
            continue;
        }
        std::size_t next = pos;
        const char32_t cp = decodeUtf8(utf8, next).value_or(kReplacement);
        if (isSingleByteCodePage(number_) && cp >= 0x80 && cp <= 0x9F) {
            out += static_cast<char>(cp); // a C1 control, as fromAnsi reads the page's holes
        } else {
            out += bestFit(iconvName_, utf8.substr(pos, next - pos), cp);
        }
        pos = next;
    }
    return out;
}

bool CodePage::holds(std::string_view utf8) const {
    return fromAnsi(toAnsi(utf8)) == utf8;
}

std::string CodePage::fromAnsi(std::string_view ansi) const {
    std::string out;
    out.reserve(ansi.size() + ansi.size() / 2);
    Iconv cd("UTF-8", iconvName_);
    while (!ansi.empty()) {
        if (cd.convert(ansi, out)) {
            break;
        }
        // A byte the code page does not define. Windows reads the holes of its single-byte pages
        // (0x81 in 1252) as the C1 control of the same value; other pages give their default
        // character, UTF-8 gives U+FFFD.
        cd.flush(out); // a character held back for a combining mark comes first
        const auto byte = static_cast<unsigned char>(ansi.front());
        ansi.remove_prefix(1);
        if (number_ == 65001) {
            appendUtf8(out, kReplacement);
        } else if (isSingleByteCodePage(number_) && byte >= 0x80 && byte <= 0x9F) {
            appendUtf8(out, byte);
        } else {
            out += '?';
        }
    }
    cd.flush(out);
    return out;
}

std::u16string CodePage::toUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = decodeUtf8(utf8, pos).value_or(kReplacement);
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string CodePage::fromUtf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, kReplacement); // a lone surrogate
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

std::string CodePage::toUtf16leBytes(std::string_view utf8) {
    const std::u16string units = toUtf16(utf8);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

std::string CodePage::fromUtf16leBytes(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    std::string out = fromUtf16(units);
    if (bytes.size() % 2 != 0) {
        appendUtf8(out, kReplacement); // a dangling odd byte
    }
    return out;
}

std::string toCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

} // namespace platform

#include "platform/registry/reg_file.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/memory_registry.h"
#include "platform/registry/unicode.h"

namespace platform {

using registry_detail::ansiToUtf8;
using registry_detail::utf16leRoundTrips;
using registry_detail::utf16leToUtf8;
using registry_detail::utf8ToUtf16le;

namespace {

constexpr std::string_view kCrLf = "\r\n";
// The registry editor breaks a hex line once it has reached this many characters.
constexpr std::size_t kHexLineLimit = 77;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r' || s.back() == '\0')) {
        s.remove_suffix(1);
    }
    return s;
}

// 1 to 8 hex digits as a 32-bit number.
std::optional<std::uint32_t> parseHexNumber(std::string_view s) {
    if (s.empty() || s.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t n = 0;
    for (char c : s) {
        int d = hexDigitValue(c);
        if (d < 0) {
            return std::nullopt;
        }
        n = (n << 4) | static_cast<std::uint32_t>(d);
    }
    return n;
}

std::string escapeQuoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    for (char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// The text of a quoted string starting at s[pos] == '"'; `pos` ends after the closing quote.
// Only \\ and \" are escapes; any other backslash is kept as it is.
std::optional<std::string> readQuoted(std::string_view s, std::size_t& pos) {
    std::string out;
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) {
            out += s[++pos];
        } else if (c == '"') {
            ++pos;
            return out;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

std::string hex2(unsigned value) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", value & 0xFF);
    return buf;
}

std::string hexNumber(std::uint32_t value, int width) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%0*x", width, value);
    return buf;
}

std::size_t utf16Length(std::string_view utf8) {
    return utf8ToUtf16le(utf8).size() / 2;
}

// A REG_SZ that the quoted form gives back unchanged: one terminating zero at the end, no other,
// no line break, and valid UTF-16.
bool quotable(const std::vector<std::uint8_t>& data) {
    if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 2] != 0 || data.back() != 0) {
        return false;
    }
    std::size_t units = data.size() / 2 - 1;
    for (std::size_t k = 0; k < units; ++k) {
        unsigned unit = data[2 * k] | (data[2 * k + 1] << 8);
        if (unit == 0 || unit == '\r' || unit == '\n') {
            return false;
        }
    }
    return utf16leRoundTrips(data.data(), data.size() - 2);
}

// UTF-8 text with each malformed sequence replaced by U+FFFD, as reading it into UTF-16 does: what
// is imported from a UTF-8 file is then the same as from that file saved as UTF-16LE.
std::string wellFormedUtf8(std::string_view text) {
    const std::vector<std::uint8_t> units = utf8ToUtf16le(text);
    return utf16leToUtf8(units.data(), units.size());
}

// The file's text as UTF-8 and its version, from the bytes as read.
std::pair<std::string, int> decodeText(std::string_view bytes, int ansiCodePage) {
    std::string text;
    bool unicode = false;
    bool utf8 = false;
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        text = utf16leToUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
        unicode = true;
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text = bytes.substr(3);
        unicode = true;
        utf8 = true;
    } else {
        text = bytes;
    }
    std::string_view first = trimRight(std::string_view(text).substr(0, text.find('\n')));
    if (first == kRegHeader5) {
        return {unicode && !utf8 ? std::move(text) : wellFormedUtf8(text), 5};
    }
    if (first == kRegHeader4) {
        if (utf8) {
            text = wellFormedUtf8(text);
        } else if (!unicode) {
            try {
                text = ansiToUtf8(text, ansiCodePage);
            } catch (const Error& e) {
                throw RegFileError(1, e.description());
            }
        }
        return {std::move(text), 4};
    }
    throw RegFileError(1, "not a registry file: the first line is neither \"" + std::string(kRegHeader5) +
                              "\" nor \"" + std::string(kRegHeader4) + "\"");
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class Parser {
public:
    Parser(std::string_view text, int version, int ansiCodePage)
        : lines_(splitLines(text)), version_(version), codePage_(ansiCodePage) {}

    RegFile parse() {
        RegFile file;
        file.version = version_;
        for (index_ = 1; index_ < lines_.size(); ++index_) {
            std::string_view line = trimRight(trimLeft(lines_[index_]));
            if (line.empty() || line.front() == ';') {
                continue;
            }
            if (line.front() == '[') {
                file.entries.push_back(keyLine(line));
                haveKey_ = true;
            } else if (line.front() == '@' || line.front() == '"') {
                if (!haveKey_) {
                    fail("a value before the first key");
                }
                file.entries.push_back(valueLine(line));
            } else {
                fail("unexpected text: " + std::string(line.substr(0, 40)));
            }
        }
        return file;
    }

private:
    int lineNumber() const { return static_cast<int>(index_) + 1; }
    [[noreturn]] void fail(const std::string& reason) const { throw RegFileError(lineNumber(), reason); }

    RegFileEntry keyLine(std::string_view line) {
        if (line.back() != ']') {
            fail("key line without closing \"]\"");
        }
        std::string_view inner = line.substr(1, line.size() - 2);
        RegFileEntry entry;
        entry.line = lineNumber();
        entry.kind = RegFileEntry::Kind::Key;
        if (!inner.empty() && inner.front() == '-') {
            entry.kind = RegFileEntry::Kind::DeleteKey;
            inner.remove_prefix(1);
        }
        std::size_t slash = inner.find('\\');
        std::string_view root = inner.substr(0, slash);
        if (!equalsNoCase(root, kRootName) && !equalsNoCase(root, "HKLM")) {
            fail("only keys of HKEY_LOCAL_MACHINE are supported, not \"" + std::string(root) + "\"");
        }
        std::string_view path =
            slash == std::string_view::npos ? std::string_view() : inner.substr(slash + 1);
        try {
            registry_detail::splitKeyPath(path);
        } catch (const Error&) {
            fail("invalid key name \"" + std::string(inner) + "\"");
        }
        if (!path.empty() && path.back() == '\\') {
            path.remove_suffix(1);
        }
        entry.key = std::string(path);
        currentKey_ = entry.key;
        return entry;
    }

    RegFileEntry valueLine(std::string_view line) {
        RegFileEntry entry;
        entry.line = lineNumber();
        entry.key = currentKey_;
        std::size_t pos = 1;
        if (line.front() == '"') {
            pos = 0;
            auto name = readQuoted(line, pos);
            if (!name) {
                fail("value name without closing quote");
            }
            // The registry keeps no line break in a name (a carriage return within a line is one).
            if (name->find_first_of("\r\n") != std::string::npos) {
                fail("a line break in the value name");
            }
            entry.value.name = *name;
        }
        std::string_view rest = trimLeft(line.substr(pos));
        if (rest.empty() || rest.front() != '=') {
            fail("\"=\" expected after the value name");
        }
        rest = trimLeft(rest.substr(1));
        RegValue& value = entry.value;
        entry.kind = RegFileEntry::Kind::Value;
        if (rest == "-") {
            entry.kind = RegFileEntry::Kind::DeleteValue;
        } else if (!rest.empty() && rest.front() == '"') {
            std::size_t p = 0;
            auto text = readQuoted(rest, p);
            if (!text || !trimLeft(rest.substr(p)).empty()) {
                fail("malformed string data");
            }
            value.type = static_cast<std::uint32_t>(RegType::Sz);
            value.data = utf8ToUtf16le(*text);
            value.data.insert(value.data.end(), {0, 0});
        } else if (startsWithNoCase(rest, "dword:")) {
            auto number = parseHexNumber(rest.substr(6));
            if (!number) {
                fail("malformed dword data");
            }
            value = RegValue::dword(std::move(value.name), *number);
        } else if (startsWithNoCase(rest, "hex")) {
            hexValue(rest.substr(3), value);
        } else {
            fail("unrecognised value data");
        }
        return entry;
    }

    // After "hex": ":" or "(N):", then the bytes, continued over lines ending with "\".
    void hexValue(std::string_view rest, RegValue& value) {
        value.type = static_cast<std::uint32_t>(RegType::Binary);
        if (!rest.empty() && rest.front() == '(') {
            std::size_t close = rest.find(')');
            auto type =
                close == std::string_view::npos ? std::nullopt : parseHexNumber(rest.substr(1, close - 1));
            if (!type) {
                fail("malformed value type in hex(...)");
            }
            value.type = *type;
            rest = rest.substr(close + 1);
        }
        if (rest.empty() || rest.front() != ':') {
            fail("\":\" expected after hex");
        }
        std::string hex(rest.substr(1));
        int firstLine = lineNumber();
        while (!hex.empty() && hex.back() == '\\') {
            hex.pop_back();
            if (index_ + 1 >= lines_.size()) {
                break;
            }
            ++index_;
            hex += trimRight(trimLeft(lines_[index_]));
        }
        value.data.clear();
        std::string_view s = hex;
        while (true) {
            std::size_t comma = s.find(',');
            std::string_view token = trimRight(trimLeft(s.substr(0, comma)));
            bool last = comma == std::string_view::npos;
            if (token.empty() && last) {
                break; // empty data, or a trailing comma
            }
            int hi = token.size() == 2 ? hexDigitValue(token[0]) : 0;
            int lo = token.empty() ? -1 : hexDigitValue(token.back());
            if (token.size() > 2 || hi < 0 || lo < 0) {
                throw RegFileError(firstLine,
                                   "malformed hex data \"" + std::string(token.substr(0, 20)) + "\"");
            }
            value.data.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
            if (last) {
                break;
            }
            s = s.substr(comma + 1);
        }
        bool stringType = value.type == static_cast<std::uint32_t>(RegType::Sz) ||
                          value.type == static_cast<std::uint32_t>(RegType::ExpandSz) ||
                          value.type == static_cast<std::uint32_t>(RegType::MultiSz);
        if (version_ == 4 && stringType) {
            // Old files hold the ANSI bytes of string data; the registry keeps UTF-16LE.
            std::string ansi(value.data.begin(), value.data.end());
            try {
                value.data = utf8ToUtf16le(ansiToUtf8(ansi, codePage_));
            } catch (const Error& e) {
                throw RegFileError(firstLine, e.description());
            }
        }
    }

    std::vector<std::string_view> lines_;
    std::size_t index_ = 0;
    int version_;
    int codePage_;
    bool haveKey_ = false;
    std::string currentKey_;
};

void exportKey(Registry& registry, const std::string& key, const std::string& shownPath, std::string& out) {
    out += '[';
    out += shownPath;
    out += ']';
    out += kCrLf;
    std::vector<RegValue> values = registry.values(key);
    std::stable_partition(values.begin(), values.end(), [](const RegValue& v) { return v.name.empty(); });
    for (const RegValue& v : values) {
        out += formatRegValue(v);
    }
    out += kCrLf;
    // Windows keeps subkeys sorted by their upper-case names and enumerates them in that order.
    std::vector<std::pair<std::string, std::string>> subKeys;
    for (auto& name : registry.subKeys(key)) {
        subKeys.emplace_back(toUpper(name), name);
    }
    std::stable_sort(subKeys.begin(), subKeys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [upper, name] : subKeys) {
        exportKey(registry, key.empty() ? name : key + '\\' + name, shownPath + '\\' + name, out);
    }
}

} // namespace

RegFile parseRegFile(std::string_view bytes, int ansiCodePage) {
    auto [text, version] = decodeText(bytes, ansiCodePage);
    return Parser(text, version, ansiCodePage).parse();
}

void applyRegFile(Registry& registry, const RegFile& file) {
    registry.update([&file](Registry& r) {
        bool keyDeleted = false;
        for (const RegFileEntry& e : file.entries) {
            switch (e.kind) {
            case RegFileEntry::Kind::Key:
                r.createKey(e.key);
                keyDeleted = false;
                break;
            case RegFileEntry::Kind::DeleteKey:
                if (!e.key.empty() && r.keyExists(e.key)) {
                    r.deleteKey(e.key);
                }
                keyDeleted = true;
                break;
            case RegFileEntry::Kind::Value:
                if (!keyDeleted) {
                    r.setValue(e.key, e.value);
                }
                break;
            case RegFileEntry::Kind::DeleteValue:
                if (!keyDeleted && r.value(e.key, e.value.name)) {
                    r.deleteValue(e.key, e.value.name);
                }
                break;
            }
        }
    });
}

std::string formatRegValue(const RegValue& value) {
    std::string line = value.name.empty() ? std::string("@") : '"' + escapeQuoted(value.name) + '"';
    line += '=';
    if (value.type == static_cast<std::uint32_t>(RegType::Sz) && quotable(value.data)) {
        std::vector<std::uint8_t> text(value.data.begin(), value.data.end() - 2);
        return line + '"' + escapeQuoted(utf16leToUtf8(text)) + '"' + std::string(kCrLf);
    }
    if (value.type == static_cast<std::uint32_t>(RegType::Dword) && value.data.size() == 4) {
        return line + "dword:" + hexNumber(value.dwordValue(), 8) + std::string(kCrLf);
    }
    line += value.type == static_cast<std::uint32_t>(RegType::Binary)
                ? std::string("hex:")
                : "hex(" + hexNumber(value.type, 1) + "):";
    std::size_t lineLength = utf16Length(line);
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        line += hex2(value.data[i]);
        if (i + 1 == value.data.size()) {
            break;
        }
        line += ',';
        lineLength += 3;
        if (lineLength >= kHexLineLimit) {
            line += "\\\r\n  ";
            lineLength = 2;
        }
    }
    return line + std::string(kCrLf);
}

std::optional<std::string> exportRegBranch(Registry& registry, std::string_view key) {
    std::vector<std::string_view> levels;
    try {
        levels = registry_detail::splitKeyPath(key);
    } catch (const Error&) {
        return std::nullopt;
    }
    // The key as stored, in the spelling of its creation.
    std::string stored;
    std::string shown(kRootName);
    for (auto level : levels) {
        auto names = registry.subKeys(stored);
        auto it = std::find_if(names.begin(), names.end(),
                               [&](const std::string& n) { return equalsNoCase(n, level); });
        if (it == names.end()) {
            return std::nullopt;
        }
        stored = stored.empty() ? *it : stored + '\\' + *it;
        shown += '\\' + *it;
    }
    std::string out(kRegHeader5);
    out += kCrLf;
    out += kCrLf;
    exportKey(registry, stored, shown, out);
    return out;
}

std::string toUtf16leFile(std::string_view utf8) {
    auto units = utf8ToUtf16le(utf8);
    std::string out("\xFF\xFE");
    out.append(units.begin(), units.end());
    return out;
}

} // namespace platform

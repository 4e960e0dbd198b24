/*
 * Turns JSON text into a tree of Value objects and turns plain text into JSON string literals. For
 * reading, parse makes a Parser for one call; its document method hands the root to value, which
 * picks a reader by the first character, and object and array call value again for what they hold.
 * These readers share one position in the text that only moves forward. A failure at any depth
 * travels up as false, and the half-built tree is dropped for nullopt. Writing is separate: quote
 * walks the bytes of its text and asks utf8Length about those outside ASCII.
 */
#include "platform/system/json.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/core/text.h"

namespace platform::json {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

namespace {

// The length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
        // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) {
        return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC starts with 0x02, becomes 0x82 and ends as
    // 0x20AC.
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The lead byte alone can't rule out overlong forms (E0 80 80), surrogates (ED A0 80 gives
    // 0xD800) or values past the Unicode range (F4 90 80 80), so the decoded number is checked.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return 0;
    }
    return n;
}

// Holds only a view, so the text must outlive the parser. After a failure the position stays where
// reading stopped, so a Parser serves for one document.
class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    std::optional<Value> document() {
        Value v;
        skip();
        if (!value(v, 0)) {
            return std::nullopt;
        }
        skip();
        // Anything left after the root value fails the whole text, as in "1 2".
        if (i_ != s_.size()) {
            return std::nullopt;
        }
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;

    void skip() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
            ++i_;
        }
    }
    // Does not look at what follows the word: "truex" passes here and fails in the caller, which
    // finds neither the end, a comma nor a closing bracket.
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) {
            return false;
        }
        i_ += word.size();
        return true;
    }

    // Expects a fresh `v`: "false" relies on the default of `boolean`, and strings, items and
    // members are appended to what is there.
    bool value(Value& v, int depth) {
        // The root has depth 0 and each container adds one, so a value at depth 64 is read and one
        // at 65 fails. This bounds the recursion through object and array.
        if (depth > 64 || i_ >= s_.size()) {
            return false;
        }
        switch (s_[i_]) {
        case '{':
            return object(v, depth);
        case '[':
            return array(v, depth);
        case '"':
            v.kind = Value::Kind::String;
            return string(v.text);
        case 't':
            v.kind = Value::Kind::Bool;
            v.boolean = true;
            return literal("true");
        case 'f':
            v.kind = Value::Kind::Bool;
            return literal("false");
        case 'n':
            v.kind = Value::Kind::Null;
            return literal("null");
        default:
            // Any other character lands here too; number fails on it when it finds no digit.
            return number(v);
        }
    }

    bool object(Value& v, int depth) {
        v.kind = Value::Kind::Object;
        ++i_;
        skip();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            skip();
            std::string key;
            // The quote is checked first because string steps over one character without looking
            // at it.
            if (i_ >= s_.size() || s_[i_] != '"' || !string(key)) {
                return false;
            }
            skip();
            if (i_ >= s_.size() || s_[i_] != ':') {
                return false;
            }
            ++i_;
            skip();
            Value member;
            if (!value(member, depth + 1)) {
                return false;
            }
            // A repeated key is kept as another member; find then returns the earlier one.
            v.members.emplace_back(std::move(key), std::move(member));
            skip();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                // A comma commits the loop to another key, so {"a":1,} fails at the brace.
                continue;
            }
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return true;
            }
            return false;
        }
    }

    bool array(Value& v, int depth) {
        v.kind = Value::Kind::Array;
        ++i_;
        skip();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            skip();
            Value item;
            // After a comma a "]" reaches number and fails, so [1,] is refused while [] was
            // accepted above.
            if (!value(item, depth + 1)) {
                return false;
            }
            v.items.push_back(std::move(item));
            skip();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return true;
            }
            return false;
        }
    }

    bool hex4(std::uint32_t& out) {
        if (i_ + 4 > s_.size()) {
            return false;
        }
        out = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            out <<= 4;
            if (c >= '0' && c <= '9') {
                out |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                out |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                out |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    // Starts on the opening quote and, on success, leaves the position just past the closing one.
    bool string(std::string& out) {
        ++i_; // opening quote
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            // Without the cast, bytes from 0x80 up would be negative where char is signed and be
            // refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out.push_back(c);
                ++i_;
                continue;
            }
            if (++i_ >= s_.size()) {
                return false;
            }
            char e = s_[i_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp)) {
                    return false;
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (s_.substr(i_, 2) != "\\u") {
                        return false;
                    }
                    i_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                platform::appendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false; // unterminated
    }

    bool number(Value& v) {
        std::size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') {
            ++i_;
        }
        // Consumes a run of digits and tells whether there was at least one, so "-", "1." and "1e"
        // all fail.
        auto digits = [&] {
            std::size_t from = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
                ++i_;
            }
            return i_ > from;
        };
        if (!digits()) {
            return false;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) {
                return false;
            }
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) {
                ++i_;
            }
            if (!digits()) {
                return false;
            }
        }
        // strtod needs a terminated string, which a view does not promise. Scanning first also
        // keeps out forms that strtod would take, such as "inf" or hexadecimal.
        std::string text(s_.substr(start, i_ - start));
        v.kind = Value::Kind::Number;
        v.number = std::strtod(text.c_str(), nullptr);
        // A number too large for a double, such as 1e999, comes back infinite and is refused.
        return std::isfinite(v.number);
    }
};

} // namespace

std::string quote(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else if (c >= 0x80) {
                std::size_t n = utf8Length(text, i);
                if (n == 0) {
                    out += "\xEF\xBF\xBD"; // U+FFFD
                    // Only one byte is skipped, so the next is judged afresh: in E2 82 followed by
                    // a quote, two replacements are written and the quote is still escaped.
                    ++i;
                } else {
                    out.append(text.substr(i, n));
                    i += n;
                }
                // Both branches have already moved `i`; falling through to the increment below
                // would drop a byte.
                continue;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
    return out;
}

// Searches in the order read. The pointer leads into `members`, so it lasts only while this Value
// and that vector are left unchanged. Values that parse made of another kind have no members and
// give nullptr.
const Value* Value::find(std::string_view key) const {
    for (const auto& [k, v] : members) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

std::optional<Value> parse(std::string_view text) {
    return Parser(text).document();
}

} // namespace platform::json

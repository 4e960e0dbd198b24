#include "platform/security/guid.h"

#include "platform/core/text.h"

namespace platform::security {

namespace {

const HRESULT kInvalidUuid = HRESULT_FROM_WIN32(RPC_S_INVALID_STRING_UUID);

// Reads `digits` hexadecimal digits at `pos`.
bool hexField(std::string_view text, std::size_t pos, std::size_t digits, std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        int d = hexDigitValue(text[pos + i]);
        if (d < 0) {
            return false;
        }
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    return true;
}

// The 36-character text form, upper- or lower-case.
std::string format(const Guid& g, bool upper) {
    static constexpr char kUpper[] = "0123456789ABCDEF";
    static constexpr char kLower[] = "0123456789abcdef";
    const char* digits = upper ? kUpper : kLower;
    std::string s;
    s.reserve(36);
    auto put = [&](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            s += digits[(v >> (4 * i)) & 0xF];
        }
    };
    put(g.data1, 8);
    s += '-';
    put(g.data2, 4);
    s += '-';
    put(g.data3, 4);
    s += '-';
    put(g.data4[0], 2);
    put(g.data4[1], 2);
    s += '-';
    for (std::size_t i = 2; i < 8; ++i) {
        put(g.data4[i], 2);
    }
    return s;
}

} // namespace

HRESULT Guid::fromBytes(std::span<const std::uint8_t> b, Guid& out) {
    if (b.size() != kByteLength) {
        return E_INVALIDARG;
    }
    Guid g;
    g.data1 = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
              (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    g.data2 = static_cast<std::uint16_t>(b[4] | (b[5] << 8));
    g.data3 = static_cast<std::uint16_t>(b[6] | (b[7] << 8));
    for (std::size_t i = 0; i < 8; ++i) {
        g.data4[i] = b[8 + i];
    }
    out = g;
    return S_OK;
}

std::array<std::uint8_t, Guid::kByteLength> Guid::toBytes() const {
    std::array<std::uint8_t, kByteLength> b{};
    for (int i = 0; i < 4; ++i) {
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(data1 >> (8 * i));
    }
    b[4] = static_cast<std::uint8_t>(data2);
    b[5] = static_cast<std::uint8_t>(data2 >> 8);
    b[6] = static_cast<std::uint8_t>(data3);
    b[7] = static_cast<std::uint8_t>(data3 >> 8);
    for (std::size_t i = 0; i < 8; ++i) {
        b[8 + i] = data4[i];
    }
    return b;
}

HRESULT Guid::fromUuidString(std::string_view t, Guid& out) {
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') {
        return kInvalidUuid;
    }
    std::uint64_t d1 = 0, d2 = 0, d3 = 0, clock = 0, node = 0;
    if (!hexField(t, 0, 8, d1) || !hexField(t, 9, 4, d2) || !hexField(t, 14, 4, d3) ||
        !hexField(t, 19, 4, clock) || !hexField(t, 24, 12, node)) {
        return kInvalidUuid;
    }
    Guid g;
    g.data1 = static_cast<std::uint32_t>(d1);
    g.data2 = static_cast<std::uint16_t>(d2);
    g.data3 = static_cast<std::uint16_t>(d3);
    g.data4[0] = static_cast<std::uint8_t>(clock >> 8);
    g.data4[1] = static_cast<std::uint8_t>(clock);
    for (int i = 0; i < 6; ++i) {
        g.data4[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(node >> (8 * (5 - i)));
    }
    out = g;
    return S_OK;
}

HRESULT Guid::parse(std::string_view text, Guid& out) {
    if (text.size() == kBracedLength) {
        if (text.front() != '{' || text.back() != '}') {
            return kInvalidUuid;
        }
        return fromUuidString(text.substr(1, 36), out);
    }
    return fromUuidString(text, out);
}

std::string Guid::toBracedString() const {
    return "{" + format(*this, true) + "}";
}

std::string Guid::toUuidString() const {
    return format(*this, false);
}

int stringFromGuid2(const Guid& guid, std::string& out, int capacity) {
    constexpr int kNeeded = static_cast<int>(Guid::kBracedLength) + 1;
    if (capacity < kNeeded) {
        out.clear();
        return 0;
    }
    out = guid.toBracedString();
    return kNeeded;
}

} // namespace platform::security

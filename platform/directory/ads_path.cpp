#include "platform/directory/ads_path.h"

#include "platform/core/text.h"

#include <array>
#include <cctype>
#include <charconv>

namespace platform::directory {

namespace {

// The GUID inside "<GUID=...>": 32 hexadecimal digits in stored byte order, or the dashed form.
bool parseBindingGuid(std::string_view text, security::Guid& out) {
    if (text.size() == 32) {
        std::array<std::uint8_t, 16> bytes{};
        for (std::size_t i = 0; i < 16; ++i) {
            int hi = hexDigitValue(text[2 * i]);
            int lo = hexDigitValue(text[2 * i + 1]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        return SUCCEEDED(security::Guid::fromBytes(bytes, out));
    }
    return SUCCEEDED(security::Guid::parse(text, out));
}

// The position of the first "/" not preceded by a backslash escape, or npos.
std::size_t firstUnescapedSlash(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == '/') {
            return i;
        }
    }
    return std::string_view::npos;
}

// ADSI escapes "/" in a distinguished name as "\/"; LDAP does not.
std::string unescapeSlashes(std::string_view dn) {
    std::string out;
    out.reserve(dn.size());
    for (std::size_t i = 0; i < dn.size(); ++i) {
        if (dn[i] == '\\' && i + 1 < dn.size() && dn[i + 1] == '/') {
            out += '/';
            ++i;
        } else {
            out += dn[i];
        }
    }
    return out;
}

struct WellKnown {
    const char* sid;
    const char* name;
};

constexpr WellKnown kWellKnown[] = {
    {"S-1-0-0", "NULL SID"},
    {"S-1-1-0", "Everyone"},
    {"S-1-2-0", "LOCAL"},
    {"S-1-3-0", "CREATOR OWNER"},
    {"S-1-3-1", "CREATOR GROUP"},
    {"S-1-3-4", "OWNER RIGHTS"},
    {"S-1-5-1", "NT AUTHORITY\\DIALUP"},
    {"S-1-5-2", "NT AUTHORITY\\NETWORK"},
    {"S-1-5-3", "NT AUTHORITY\\BATCH"},
    {"S-1-5-4", "NT AUTHORITY\\INTERACTIVE"},
    {"S-1-5-6", "NT AUTHORITY\\SERVICE"},
    {"S-1-5-7", "NT AUTHORITY\\ANONYMOUS LOGON"},
    {"S-1-5-9", "NT AUTHORITY\\ENTERPRISE DOMAIN CONTROLLERS"},
    {"S-1-5-10", "NT AUTHORITY\\SELF"},
    {"S-1-5-11", "NT AUTHORITY\\Authenticated Users"},
    {"S-1-5-12", "NT AUTHORITY\\RESTRICTED"},
    {"S-1-5-13", "NT AUTHORITY\\TERMINAL SERVER USER"},
    {"S-1-5-18", "NT AUTHORITY\\SYSTEM"},
    {"S-1-5-19", "NT AUTHORITY\\LOCAL SERVICE"},
    {"S-1-5-20", "NT AUTHORITY\\NETWORK SERVICE"},
    {"S-1-5-32-544", "BUILTIN\\Administrators"},
    {"S-1-5-32-545", "BUILTIN\\Users"},
    {"S-1-5-32-546", "BUILTIN\\Guests"},
    {"S-1-5-32-548", "BUILTIN\\Account Operators"},
    {"S-1-5-32-549", "BUILTIN\\Server Operators"},
    {"S-1-5-32-550", "BUILTIN\\Print Operators"},
    {"S-1-5-32-551", "BUILTIN\\Backup Operators"},
    {"S-1-5-32-552", "BUILTIN\\Replicator"},
    {"S-1-5-32-554", "BUILTIN\\Pre-Windows 2000 Compatible Access"},
};

} // namespace

HRESULT parseAdsPath(std::string_view path, AdsPath& out) {
    constexpr std::string_view kPrefix = "LDAP://";
    if (path.substr(0, kPrefix.size()) != kPrefix) {
        return E_ADS_BAD_PATHNAME;
    }
    std::string_view rest = path.substr(kPrefix.size());
    AdsPath parsed;
    if (!rest.starts_with('<')) {
        std::size_t slash = firstUnescapedSlash(rest);
        if (slash != std::string_view::npos && rest.substr(0, slash).find('=') == std::string_view::npos) {
            std::string_view server = rest.substr(0, slash);
            rest = rest.substr(slash + 1);
            std::size_t colon = server.rfind(':');
            if (colon != std::string_view::npos) {
                std::string_view portText = server.substr(colon + 1);
                int port = 0;
                auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
                if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 ||
                    port > 65535) {
                    return E_ADS_BAD_PATHNAME;
                }
                parsed.port = port;
                server = server.substr(0, colon);
            }
            if (server.empty()) {
                return E_ADS_BAD_PATHNAME;
            }
            parsed.server = std::string(server);
        }
    }
    if (rest.empty()) {
        return E_ADS_BAD_PATHNAME;
    }
    if (equalsNoCase(rest, "rootDSE")) {
        parsed.kind = AdsPath::Kind::RootDse;
    } else if (rest.starts_with('<')) {
        if (!startsWithNoCase(rest, "<GUID=") || !rest.ends_with('>')) {
            return E_ADS_BAD_PATHNAME;
        }
        std::string_view text = rest.substr(6, rest.size() - 7);
        if (!parseBindingGuid(text, parsed.guid)) {
            return E_DS_INVALID_DN_SYNTAX;
        }
        parsed.kind = AdsPath::Kind::Guid;
    } else {
        parsed.kind = AdsPath::Kind::DistinguishedName;
        parsed.dn = unescapeSlashes(rest);
    }
    out = std::move(parsed);
    return S_OK;
}

std::string guidBindingText(const security::Guid& guid) {
    return guid.toUuidString();
}

std::string escapeFilterValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '*':
            out += "\\2a";
            break;
        case '(':
            out += "\\28";
            break;
        case ')':
            out += "\\29";
            break;
        case '\\':
            out += "\\5c";
            break;
        case '\0':
            out += "\\00";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string escapeFilterBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        out += '\\';
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

std::string_view wellKnownTrusteeName(const security::Sid& sid) {
    std::string text = sid.toString();
    for (const auto& entry : kWellKnown) {
        if (text == entry.sid) {
            return entry.name;
        }
    }
    return {};
}

bool wellKnownTrusteeSid(std::string_view name, security::Sid& out) {
    for (const auto& entry : kWellKnown) {
        if (equalsNoCase(name, entry.name)) {
            return SUCCEEDED(security::Sid::fromString(entry.sid, out));
        }
    }
    return false;
}

} // namespace platform::directory

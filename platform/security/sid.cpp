#include "platform/security/sid.h"

#include "platform/core/text.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/security/wire.h"

namespace platform::security {

namespace {

const HRESULT kInvalidSid = HRESULT_FROM_WIN32(ERROR_INVALID_SID);

struct AliasEntry {
    std::string_view alias;
    std::uint64_t authority;
    std::array<std::uint32_t, 2> subs;
    std::size_t count;
};

// Aliases of the well-known SIDs that mean the same on every machine and in every domain.
constexpr std::array<AliasEntry, 24> kAliases{{
    {"WD", 1, {0, 0}, 1},    {"CO", 3, {0, 0}, 1},    {"CG", 3, {1, 0}, 1},    {"OW", 3, {4, 0}, 1},
    {"NU", 5, {2, 0}, 1},    {"IU", 5, {4, 0}, 1},    {"SU", 5, {6, 0}, 1},    {"AN", 5, {7, 0}, 1},
    {"ED", 5, {9, 0}, 1},    {"PS", 5, {10, 0}, 1},   {"AU", 5, {11, 0}, 1},   {"RC", 5, {12, 0}, 1},
    {"SY", 5, {18, 0}, 1},   {"LS", 5, {19, 0}, 1},   {"NS", 5, {20, 0}, 1},   {"BA", 5, {32, 544}, 2},
    {"BU", 5, {32, 545}, 2}, {"BG", 5, {32, 546}, 2}, {"PU", 5, {32, 547}, 2}, {"AO", 5, {32, 548}, 2},
    {"SO", 5, {32, 549}, 2}, {"PO", 5, {32, 550}, 2}, {"BO", 5, {32, 551}, 2}, {"RU", 5, {32, 554}, 2},
}};

bool matches(const AliasEntry& e, const Sid& sid) {
    if (sid.identifierAuthority() != e.authority || sid.subAuthorityCount() != e.count) {
        return false;
    }
    for (std::size_t i = 0; i < e.count; ++i) {
        if (sid.subAuthorities()[i] != e.subs[i]) {
            return false;
        }
    }
    return true;
}

// One number of the string form: decimal digits, or "0x" and hexadecimal digits when `allowHex`.
// Fails on an empty field, a stray character or a value above `limit`.
bool parseNumber(std::string_view field, bool allowHex, std::uint64_t limit, std::uint64_t& value) {
    value = 0;
    if (allowHex && field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) {
        for (char c : field.substr(2)) {
            int d = hexDigitValue(c);
            if (d < 0) {
                return false;
            }
            value = value * 16 + static_cast<std::uint64_t>(d);
            if (value > limit) {
                return false;
            }
        }
        return true;
    }
    if (field.empty()) {
        return false;
    }
    for (char c : field) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit) {
            return false;
        }
    }
    return true;
}

void checkParts(std::uint64_t authority, std::size_t count) {
    if (authority > Sid::kMaxAuthority) {
        throw std::invalid_argument("SID identifier authority exceeds 48 bits");
    }
    if (count > Sid::kMaxSubAuthorities) {
        throw std::invalid_argument("SID has more than 15 sub-authorities");
    }
}

} // namespace

Sid::Sid(std::uint64_t authority, std::initializer_list<std::uint32_t> subAuthorities)
    : Sid(authority, std::vector<std::uint32_t>(subAuthorities)) {}

Sid::Sid(std::uint64_t authority, std::vector<std::uint32_t> subAuthorities)
    : authority_(authority), subAuthorities_(std::move(subAuthorities)) {
    checkParts(authority_, subAuthorities_.size());
}

HRESULT Sid::allocateAndInitialize(std::uint64_t authority, std::span<const std::uint32_t> subAuthorities,
                                   Sid& out) {
    if (authority > kMaxAuthority || subAuthorities.size() > 8) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    }
    out = Sid(authority, std::vector<std::uint32_t>(subAuthorities.begin(), subAuthorities.end()));
    return S_OK;
}

HRESULT Sid::fromBytes(std::span<const std::uint8_t> bytes, Sid& out, std::size_t* consumed) {
    wire::Reader in(bytes);
    std::uint8_t revision = 0, count = 0;
    if (!in.u8(revision) || !in.u8(count) || revision != kRevision || count > kMaxSubAuthorities) {
        return kInvalidSid;
    }
    std::span<const std::uint8_t> auth;
    if (!in.bytes(6, auth)) {
        return kInvalidSid;
    }
    std::uint64_t authority = 0;
    for (std::uint8_t b : auth) {
        authority = (authority << 8) | b;
    }
    std::vector<std::uint32_t> subs(count);
    for (auto& s : subs) {
        if (!in.u32(s)) {
            return kInvalidSid;
        }
    }
    if (consumed) {
        *consumed = in.position();
    } else if (in.remaining() != 0) {
        return kInvalidSid;
    }
    out = Sid(authority, std::move(subs));
    return S_OK;
}

HRESULT Sid::fromString(std::string_view text, Sid& out) {
    if (text.size() == 2) {
        for (const auto& e : kAliases) {
            if (equalsNoCase(text, e.alias)) {
                out = Sid(e.authority, std::vector<std::uint32_t>(e.subs.begin(), e.subs.begin() + e.count));
                return S_OK;
            }
        }
        return kInvalidSid;
    }
    if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') {
        return kInvalidSid;
    }
    std::vector<std::string_view> fields;
    std::string_view rest = text.substr(2);
    while (true) {
        std::size_t dash = rest.find('-');
        fields.push_back(rest.substr(0, dash));
        if (dash == std::string_view::npos) {
            break;
        }
        rest = rest.substr(dash + 1);
    }
    // Revision, authority, then the sub-authorities.
    if (fields.size() < 2 || fields.size() - 2 > kMaxSubAuthorities) {
        return kInvalidSid;
    }
    std::uint64_t revision = 0, authority = 0;
    if (!parseNumber(fields[0], false, 0xFF, revision) || revision != kRevision) {
        return kInvalidSid;
    }
    if (!parseNumber(fields[1], true, kMaxAuthority, authority)) {
        return kInvalidSid;
    }
    std::vector<std::uint32_t> subs;
    for (std::size_t i = 2; i < fields.size(); ++i) {
        std::uint64_t v = 0;
        if (!parseNumber(fields[i], false, 0xFFFFFFFFull, v)) {
            return kInvalidSid;
        }
        subs.push_back(static_cast<std::uint32_t>(v));
    }
    out = Sid(authority, std::move(subs));
    return S_OK;
}

void Sid::appendTo(std::vector<std::uint8_t>& out) const {
    wire::putU8(out, kRevision);
    wire::putU8(out, subAuthorityCount());
    for (int shift = 40; shift >= 0; shift -= 8) {
        wire::putU8(out, static_cast<std::uint8_t>(authority_ >> shift));
    }
    for (std::uint32_t s : subAuthorities_) {
        wire::putU32(out, s);
    }
}

std::vector<std::uint8_t> Sid::toBytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(length());
    appendTo(out);
    return out;
}

std::string Sid::toString() const {
    std::string s = "S-1-";
    if (authority_ < 0x100000000ull) {
        s += std::to_string(authority_);
    } else {
        char buf[20];
        std::snprintf(buf, sizeof buf, "0x%012llX", static_cast<unsigned long long>(authority_));
        s += buf;
    }
    for (std::uint32_t sub : subAuthorities_) {
        s += '-';
        s += std::to_string(sub);
    }
    return s;
}

Sid Sid::withRid(std::uint32_t rid) const {
    std::vector<std::uint32_t> subs = subAuthorities_;
    subs.push_back(rid);
    return Sid(authority_, std::move(subs));
}

std::string_view sddlAlias(const Sid& sid) {
    for (const auto& e : kAliases) {
        if (matches(e, sid)) {
            return e.alias;
        }
    }
    return {};
}

namespace wellknown {
Sid nullSid() {
    return Sid(SECURITY_NULL_SID_AUTHORITY, {0});
}
Sid everyone() {
    return Sid(SECURITY_WORLD_SID_AUTHORITY, {0});
}
Sid creatorOwner() {
    return Sid(SECURITY_CREATOR_SID_AUTHORITY, {0});
}
Sid creatorGroup() {
    return Sid(SECURITY_CREATOR_SID_AUTHORITY, {1});
}
Sid ownerRights() {
    return Sid(SECURITY_CREATOR_SID_AUTHORITY, {4});
}
Sid network() {
    return Sid(SECURITY_NT_AUTHORITY, {2});
}
Sid interactive() {
    return Sid(SECURITY_NT_AUTHORITY, {4});
}
Sid service() {
    return Sid(SECURITY_NT_AUTHORITY, {6});
}
Sid anonymous() {
    return Sid(SECURITY_NT_AUTHORITY, {7});
}
Sid enterpriseDomainControllers() {
    return Sid(SECURITY_NT_AUTHORITY, {9});
}
Sid principalSelf() {
    return Sid(SECURITY_NT_AUTHORITY, {10});
}
Sid authenticatedUsers() {
    return Sid(SECURITY_NT_AUTHORITY, {11});
}
Sid restrictedCode() {
    return Sid(SECURITY_NT_AUTHORITY, {12});
}
Sid localSystem() {
    return Sid(SECURITY_NT_AUTHORITY, {18});
}
Sid localService() {
    return Sid(SECURITY_NT_AUTHORITY, {19});
}
Sid networkService() {
    return Sid(SECURITY_NT_AUTHORITY, {20});
}
Sid builtinAdministrators() {
    return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, 544});
}
Sid builtinUsers() {
    return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, 545});
}
Sid builtinGuests() {
    return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, 546});
}
Sid builtinAccountOperators() {
    return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, 548});
}
Sid builtinServerOperators() {
    return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, 549});
}
Sid builtinPrintOperators() {
    return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, 550});
}
Sid builtinBackupOperators() {
    return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, 551});
}
Sid builtinPreWindows2000Access() {
    return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, 554});
}
} // namespace wellknown

} // namespace platform::security

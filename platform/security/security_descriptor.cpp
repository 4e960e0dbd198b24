#include "platform/security/security_descriptor.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/security/access_mask.h"
#include "platform/security/wire.h"

namespace platform::security {

namespace {

const HRESULT kInvalidDescriptor = HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR);
constexpr std::size_t kHeaderSize = 20;

HRESULT fail(std::string* why, std::string text) {
    if (why) {
        *why = std::move(text);
    }
    return kInvalidDescriptor;
}

HRESULT parseSidAt(std::span<const std::uint8_t> bytes, std::uint32_t offset, const char* what,
                   std::optional<Sid>& out, std::string* why) {
    if (offset == 0) {
        return S_OK;
    }
    if (offset < kHeaderSize || offset >= bytes.size()) {
        return fail(why, std::string(what) + " offset out of range");
    }
    Sid sid;
    std::size_t consumed = 0;
    if (FAILED(Sid::fromBytes(bytes.subspan(offset), sid, &consumed))) {
        return fail(why, std::string(what) + " SID malformed or cut short");
    }
    out = std::move(sid);
    return S_OK;
}

HRESULT parseAclAt(std::span<const std::uint8_t> bytes, std::uint32_t offset, bool present, const char* what,
                   std::optional<Acl>& out, std::string* why) {
    if (offset == 0) {
        return S_OK;
    }
    if (!present) {
        return fail(why, std::string(what) + " offset set without its present flag");
    }
    if (offset < kHeaderSize || offset >= bytes.size()) {
        return fail(why, std::string(what) + " offset out of range");
    }
    Acl acl;
    std::string aclWhy;
    if (FAILED(Acl::parse(bytes.subspan(offset), acl, &aclWhy))) {
        return fail(why, std::string(what) + ": " + aclWhy);
    }
    out = std::move(acl);
    return S_OK;
}

struct RightAlias {
    std::string_view alias;
    std::uint32_t bits;
};

// The order in which the rights of a mask are spelt out.
constexpr std::array<RightAlias, 17> kRightAliases{{
    {"CC", ADS_RIGHT_DS_CREATE_CHILD},
    {"DC", ADS_RIGHT_DS_DELETE_CHILD},
    {"LC", ADS_RIGHT_ACTRL_DS_LIST},
    {"SW", ADS_RIGHT_DS_SELF},
    {"RP", ADS_RIGHT_DS_READ_PROP},
    {"WP", ADS_RIGHT_DS_WRITE_PROP},
    {"DT", ADS_RIGHT_DS_DELETE_TREE},
    {"LO", ADS_RIGHT_DS_LIST_OBJECT},
    {"CR", ADS_RIGHT_DS_CONTROL_ACCESS},
    {"SD", DELETE},
    {"RC", READ_CONTROL},
    {"WD", WRITE_DAC},
    {"WO", WRITE_OWNER},
    {"GA", GENERIC_ALL},
    {"GX", GENERIC_EXECUTE},
    {"GW", GENERIC_WRITE},
    {"GR", GENERIC_READ},
}};

std::string rightsText(std::uint32_t mask) {
    std::uint32_t covered = 0;
    for (const auto& r : kRightAliases) {
        covered |= r.bits;
    }
    if (mask == 0) {
        return "";
    }
    if ((mask & ~covered) != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", mask);
        return buf;
    }
    std::string s;
    for (const auto& r : kRightAliases) {
        if (mask & r.bits) {
            s += r.alias;
        }
    }
    return s;
}

std::string_view aceTypeText(std::uint8_t type) {
    switch (type) {
    case ACCESS_ALLOWED_ACE_TYPE:
        return "A";
    case ACCESS_DENIED_ACE_TYPE:
        return "D";
    case SYSTEM_AUDIT_ACE_TYPE:
        return "AU";
    case SYSTEM_ALARM_ACE_TYPE:
        return "AL";
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        return "OA";
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
        return "OD";
    case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
        return "OU";
    case SYSTEM_ALARM_OBJECT_ACE_TYPE:
        return "OL";
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        return "XA";
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        return "XD";
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        return "ZA";
    case SYSTEM_AUDIT_CALLBACK_ACE_TYPE:
        return "XU";
    case SYSTEM_MANDATORY_LABEL_ACE_TYPE:
        return "ML";
    case SYSTEM_RESOURCE_ATTRIBUTE_ACE_TYPE:
        return "RA";
    case SYSTEM_SCOPED_POLICY_ID_ACE_TYPE:
        return "SP";
    default:
        return "";
    }
}

std::string aceFlagsText(std::uint8_t flags) {
    static constexpr std::array<std::pair<std::uint8_t, std::string_view>, 7> kFlags{{
        {OBJECT_INHERIT_ACE, "OI"},
        {CONTAINER_INHERIT_ACE, "CI"},
        {NO_PROPAGATE_INHERIT_ACE, "NP"},
        {INHERIT_ONLY_ACE, "IO"},
        {INHERITED_ACE, "ID"},
        {SUCCESSFUL_ACCESS_ACE_FLAG, "SA"},
        {FAILED_ACCESS_ACE_FLAG, "FA"},
    }};
    std::string s;
    for (const auto& [bit, text] : kFlags) {
        if (flags & bit) {
            s += text;
        }
    }
    return s;
}

std::string sidText(const Sid& sid) {
    std::string_view alias = sddlAlias(sid);
    return alias.empty() ? sid.toString() : std::string(alias);
}

std::string aclText(const std::optional<Acl>& acl, bool present, bool isProtected, bool autoInheritReq,
                    bool autoInherited) {
    std::string s;
    if (isProtected) {
        s += "P";
    }
    if (autoInheritReq) {
        s += "AR";
    }
    if (autoInherited) {
        s += "AI";
    }
    if (present && !acl) {
        s += "NO_ACCESS_CONTROL";
        return s;
    }
    if (!acl) {
        return s;
    }
    for (const Ace& ace : acl->aces) {
        std::string_view type = aceTypeText(ace.type);
        s += '(';
        if (type.empty()) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(ace.type));
            s += buf;
        } else {
            s += type;
        }
        s += ';';
        s += aceFlagsText(ace.flags);
        s += ';';
        s += rightsText(ace.mask);
        s += ';';
        if (ace.objectType) {
            s += ace.objectType->toUuidString();
        }
        s += ';';
        if (ace.inheritedObjectType) {
            s += ace.inheritedObjectType->toUuidString();
        }
        s += ';';
        s += sidText(ace.sid);
        s += ')';
    }
    return s;
}

} // namespace

HRESULT SecurityDescriptor::parse(std::span<const std::uint8_t> bytes, SecurityDescriptor& out,
                                  std::string* why) {
    wire::Reader header(bytes);
    std::uint8_t revision = 0, rmControl = 0;
    std::uint16_t control = 0;
    std::uint32_t offOwner = 0, offGroup = 0, offSacl = 0, offDacl = 0;
    if (!header.u8(revision) || !header.u8(rmControl) || !header.u16(control) || !header.u32(offOwner) ||
        !header.u32(offGroup) || !header.u32(offSacl) || !header.u32(offDacl)) {
        return fail(why, "header cut short");
    }
    if (revision != SECURITY_DESCRIPTOR_REVISION) {
        return fail(why, "revision is not 1");
    }
    if (!(control & SE_SELF_RELATIVE)) {
        return fail(why, "not in self-relative form");
    }

    SecurityDescriptor sd;
    sd.control = control;
    sd.resourceManagerControl = rmControl;
    HRESULT hr = parseSidAt(bytes, offOwner, "owner", sd.owner, why);
    if (SUCCEEDED(hr)) {
        hr = parseSidAt(bytes, offGroup, "group", sd.group, why);
    }
    if (SUCCEEDED(hr)) {
        hr = parseAclAt(bytes, offSacl, (control & SE_SACL_PRESENT) != 0, "SACL", sd.sacl, why);
    }
    if (SUCCEEDED(hr)) {
        hr = parseAclAt(bytes, offDacl, (control & SE_DACL_PRESENT) != 0, "DACL", sd.dacl, why);
    }
    if (FAILED(hr)) {
        return hr;
    }
    out = std::move(sd);
    return S_OK;
}

HRESULT SecurityDescriptor::validate() const {
    if ((sacl && FAILED(sacl->validate())) || (dacl && FAILED(dacl->validate()))) {
        return kInvalidDescriptor;
    }
    return S_OK;
}

HRESULT SecurityDescriptor::toSelfRelative(std::vector<std::uint8_t>& out) const {
    HRESULT hr = validate();
    if (FAILED(hr)) {
        return hr;
    }
    std::uint16_t flags = static_cast<std::uint16_t>(control | SE_SELF_RELATIVE);
    if (dacl) {
        flags |= SE_DACL_PRESENT;
    }
    if (sacl) {
        flags |= SE_SACL_PRESENT;
    }

    std::vector<std::uint8_t> b;
    wire::putU8(b, SECURITY_DESCRIPTOR_REVISION);
    wire::putU8(b, resourceManagerControl);
    wire::putU16(b, flags);
    b.resize(kHeaderSize, 0);
    // Every part has a size that is a multiple of 4, so each starts on a 4-byte boundary.
    if (sacl) {
        wire::setU32(b, 12, static_cast<std::uint32_t>(b.size()));
        sacl->appendTo(b);
    }
    if (dacl) {
        wire::setU32(b, 16, static_cast<std::uint32_t>(b.size()));
        dacl->appendTo(b);
    }
    if (owner) {
        wire::setU32(b, 4, static_cast<std::uint32_t>(b.size()));
        owner->appendTo(b);
    }
    if (group) {
        wire::setU32(b, 8, static_cast<std::uint32_t>(b.size()));
        group->appendTo(b);
    }
    out = std::move(b);
    return S_OK;
}

std::string SecurityDescriptor::toSddl() const {
    std::string s;
    if (owner) {
        s += "O:" + sidText(*owner);
    }
    if (group) {
        s += "G:" + sidText(*group);
    }
    if (daclPresent()) {
        s += "D:" + aclText(dacl, true, control & SE_DACL_PROTECTED, control & SE_DACL_AUTO_INHERIT_REQ,
                            control & SE_DACL_AUTO_INHERITED);
    }
    if (saclPresent()) {
        s += "S:" + aclText(sacl, true, control & SE_SACL_PROTECTED, control & SE_SACL_AUTO_INHERIT_REQ,
                            control & SE_SACL_AUTO_INHERITED);
    }
    return s;
}

} // namespace platform::security

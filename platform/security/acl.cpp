#include "platform/security/acl.h"

#include <utility>

#include "platform/security/wire.h"

namespace platform::security {

namespace {

const HRESULT kInvalidAcl = HRESULT_FROM_WIN32(ERROR_INVALID_ACL);
constexpr std::size_t kAclHeaderSize = 8;
constexpr std::size_t kAceHeaderSize = 4;
constexpr std::size_t kMaxStructureSize = 0xFFFF;

HRESULT fail(std::string* why, const char* text) {
    if (why) {
        *why = text;
    }
    return kInvalidAcl;
}

bool isObjectLayout(AceLayout l) {
    return l == AceLayout::Object || l == AceLayout::ObjectCallback;
}
bool isCallbackLayout(AceLayout l) {
    return l == AceLayout::BasicCallback || l == AceLayout::ObjectCallback;
}

std::size_t roundUp4(std::size_t n) {
    return (n + 3) & ~static_cast<std::size_t>(3);
}

Ace makeAce(std::uint8_t type, Sid sid, std::uint32_t mask, std::uint8_t flags) {
    Ace a;
    a.type = type;
    a.flags = flags;
    a.mask = mask;
    a.sid = std::move(sid);
    return a;
}

// One ACE at the start of `bytes` (the rest of the ACL). Stores its size in `aceSize`.
HRESULT parseAce(std::span<const std::uint8_t> bytes, std::uint8_t revision, Ace& out, std::size_t& aceSize,
                 std::string* why) {
    wire::Reader header(bytes);
    std::uint8_t type = 0, flags = 0;
    std::uint16_t size = 0;
    if (!header.u8(type) || !header.u8(flags) || !header.u16(size)) {
        return fail(why, "ACE header cut short");
    }
    if (size < kAceHeaderSize || size % 4 != 0) {
        return fail(why, "ACE size below its header or not a multiple of 4");
    }
    if (size > bytes.size()) {
        return fail(why, "ACE size runs past the end of the ACL");
    }
    std::optional<AceLayout> layout = aceLayout(type);
    if (!layout) {
        return fail(why, "unknown ACE type");
    }
    if (isObjectLayout(*layout) && revision < ACL_REVISION_DS) {
        return fail(why, "object ACE in an ACL of revision 2");
    }

    Ace ace;
    ace.type = type;
    ace.flags = flags;
    wire::Reader body(bytes.subspan(kAceHeaderSize, size - kAceHeaderSize));
    if (*layout == AceLayout::Opaque) {
        ace.applicationData.assign(body.rest().begin(), body.rest().end());
    } else {
        if (!body.u32(ace.mask)) {
            return fail(why, "ACE too short for its access mask");
        }
        if (isObjectLayout(*layout)) {
            std::uint32_t objectFlags = 0;
            if (!body.u32(objectFlags)) {
                return fail(why, "object ACE too short for its flags");
            }
            if (objectFlags & ~(ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT)) {
                return fail(why, "object ACE flags hold unknown bits");
            }
            std::span<const std::uint8_t> g;
            if (objectFlags & ACE_OBJECT_TYPE_PRESENT) {
                Guid guid;
                if (!body.bytes(Guid::kByteLength, g) || FAILED(Guid::fromBytes(g, guid))) {
                    return fail(why, "object ACE too short for its object type");
                }
                ace.objectType = guid;
            }
            if (objectFlags & ACE_INHERITED_OBJECT_TYPE_PRESENT) {
                Guid guid;
                if (!body.bytes(Guid::kByteLength, g) || FAILED(Guid::fromBytes(g, guid))) {
                    return fail(why, "object ACE too short for its inherited object type");
                }
                ace.inheritedObjectType = guid;
            }
        }
        std::size_t sidLength = 0;
        if (FAILED(Sid::fromBytes(body.rest(), ace.sid, &sidLength))) {
            return fail(why, "ACE SID malformed or beyond the ACE's size");
        }
        std::span<const std::uint8_t> skipped;
        body.bytes(sidLength, skipped);
        if (isCallbackLayout(*layout)) {
            ace.applicationData.assign(body.rest().begin(), body.rest().end());
        }
    }
    out = std::move(ace);
    aceSize = size;
    return S_OK;
}

void appendAce(const Ace& ace, AceLayout layout, std::vector<std::uint8_t>& out) {
    std::size_t start = out.size();
    std::size_t size = ace.size();
    wire::putU8(out, ace.type);
    wire::putU8(out, ace.flags);
    wire::putU16(out, static_cast<std::uint16_t>(size));
    if (layout != AceLayout::Opaque) {
        wire::putU32(out, ace.mask);
        if (isObjectLayout(layout)) {
            wire::putU32(out, ace.objectFlags());
            if (ace.objectType) {
                auto b = ace.objectType->toBytes();
                out.insert(out.end(), b.begin(), b.end());
            }
            if (ace.inheritedObjectType) {
                auto b = ace.inheritedObjectType->toBytes();
                out.insert(out.end(), b.begin(), b.end());
            }
        }
        ace.sid.appendTo(out);
    }
    out.insert(out.end(), ace.applicationData.begin(), ace.applicationData.end());
    out.resize(start + size, 0);
}

} // namespace

std::optional<AceLayout> aceLayout(std::uint8_t type) {
    switch (type) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_DENIED_ACE_TYPE:
    case SYSTEM_AUDIT_ACE_TYPE:
    case SYSTEM_ALARM_ACE_TYPE:
    case SYSTEM_MANDATORY_LABEL_ACE_TYPE:
    case SYSTEM_SCOPED_POLICY_ID_ACE_TYPE:
        return AceLayout::Basic;
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_ACE_TYPE:
    case SYSTEM_ALARM_CALLBACK_ACE_TYPE:
    case SYSTEM_RESOURCE_ATTRIBUTE_ACE_TYPE:
        return AceLayout::BasicCallback;
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
    case SYSTEM_ALARM_OBJECT_ACE_TYPE:
        return AceLayout::Object;
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE:
        return AceLayout::ObjectCallback;
    case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        return AceLayout::Opaque;
    default:
        return std::nullopt;
    }
}

Ace Ace::allowed(Sid sid, std::uint32_t mask, std::uint8_t flags) {
    return makeAce(ACCESS_ALLOWED_ACE_TYPE, std::move(sid), mask, flags);
}

Ace Ace::denied(Sid sid, std::uint32_t mask, std::uint8_t flags) {
    return makeAce(ACCESS_DENIED_ACE_TYPE, std::move(sid), mask, flags);
}

Ace Ace::allowedObject(Sid sid, std::uint32_t mask, std::optional<Guid> objectType,
                       std::optional<Guid> inheritedObjectType, std::uint8_t flags) {
    Ace a = makeAce(ACCESS_ALLOWED_OBJECT_ACE_TYPE, std::move(sid), mask, flags);
    a.objectType = objectType;
    a.inheritedObjectType = inheritedObjectType;
    return a;
}

Ace Ace::deniedObject(Sid sid, std::uint32_t mask, std::optional<Guid> objectType,
                      std::optional<Guid> inheritedObjectType, std::uint8_t flags) {
    Ace a = makeAce(ACCESS_DENIED_OBJECT_ACE_TYPE, std::move(sid), mask, flags);
    a.objectType = objectType;
    a.inheritedObjectType = inheritedObjectType;
    return a;
}

bool Ace::isObjectAce() const {
    std::optional<AceLayout> l = aceLayout(type);
    return l && isObjectLayout(*l);
}

std::uint32_t Ace::objectFlags() const {
    return (objectType ? ACE_OBJECT_TYPE_PRESENT : 0u) |
           (inheritedObjectType ? ACE_INHERITED_OBJECT_TYPE_PRESENT : 0u);
}

std::size_t Ace::size() const {
    std::optional<AceLayout> layout = aceLayout(type);
    std::size_t n = kAceHeaderSize;
    if (layout != AceLayout::Opaque) {
        n += 4 + sid.length();
        if (layout && isObjectLayout(*layout)) {
            n += 4 + (objectType ? Guid::kByteLength : 0) + (inheritedObjectType ? Guid::kByteLength : 0);
        }
    }
    return roundUp4(n + applicationData.size());
}

void Acl::add(Ace ace) {
    if (ace.isObjectAce()) {
        revision = ACL_REVISION_DS;
    }
    aces.push_back(std::move(ace));
}

HRESULT Acl::parse(std::span<const std::uint8_t> bytes, Acl& out, std::string* why) {
    wire::Reader header(bytes);
    std::uint8_t revision = 0, sbz1 = 0;
    std::uint16_t aclSize = 0, aceCount = 0, sbz2 = 0;
    if (!header.u8(revision) || !header.u8(sbz1) || !header.u16(aclSize) || !header.u16(aceCount) ||
        !header.u16(sbz2)) {
        return fail(why, "ACL header cut short");
    }
    if (revision != ACL_REVISION && revision != ACL_REVISION_DS) {
        return fail(why, "ACL revision is neither 2 nor 4");
    }
    if (aclSize < kAclHeaderSize || aclSize % 4 != 0) {
        return fail(why, "ACL size below its header or not a multiple of 4");
    }
    if (aclSize > bytes.size()) {
        return fail(why, "ACL size runs past the end of the data");
    }

    Acl acl;
    acl.revision = revision;
    std::span<const std::uint8_t> body = bytes.subspan(kAclHeaderSize, aclSize - kAclHeaderSize);
    std::size_t offset = 0;
    for (std::uint16_t i = 0; i < aceCount; ++i) {
        if (offset >= body.size()) {
            return fail(why, "ACE count larger than the ACEs the ACL holds");
        }
        Ace ace;
        std::size_t aceSize = 0;
        HRESULT hr = parseAce(body.subspan(offset), revision, ace, aceSize, why);
        if (FAILED(hr)) {
            return hr;
        }
        acl.aces.push_back(std::move(ace));
        offset += aceSize;
    }
    out = std::move(acl);
    return S_OK;
}

HRESULT Acl::validate() const {
    if (revision != ACL_REVISION && revision != ACL_REVISION_DS) {
        return kInvalidAcl;
    }
    if (aces.size() > kMaxStructureSize) {
        return kInvalidAcl;
    }
    std::size_t total = kAclHeaderSize;
    for (const Ace& ace : aces) {
        std::optional<AceLayout> layout = aceLayout(ace.type);
        if (!layout || (isObjectLayout(*layout) && revision < ACL_REVISION_DS)) {
            return kInvalidAcl;
        }
        if (!isObjectLayout(*layout) && (ace.objectType || ace.inheritedObjectType)) {
            return kInvalidAcl;
        }
        if (!isCallbackLayout(*layout) && *layout != AceLayout::Opaque && !ace.applicationData.empty()) {
            return kInvalidAcl;
        }
        std::size_t size = ace.size();
        if (size > kMaxStructureSize) {
            return kInvalidAcl;
        }
        total += size;
        if (total > kMaxStructureSize) {
            return kInvalidAcl;
        }
    }
    return S_OK;
}

HRESULT Acl::appendTo(std::vector<std::uint8_t>& out) const {
    HRESULT hr = validate();
    if (FAILED(hr)) {
        return hr;
    }
    wire::putU8(out, revision);
    wire::putU8(out, 0);
    wire::putU16(out, static_cast<std::uint16_t>(size()));
    wire::putU16(out, static_cast<std::uint16_t>(aces.size()));
    wire::putU16(out, 0);
    for (const Ace& ace : aces) {
        appendAce(ace, *aceLayout(ace.type), out);
    }
    return S_OK;
}

std::size_t Acl::size() const {
    std::size_t total = kAclHeaderSize;
    for (const Ace& ace : aces) {
        total += ace.size();
    }
    return total;
}

} // namespace platform::security

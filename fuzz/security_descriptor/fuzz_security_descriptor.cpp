// Fuzz entry point for the security descriptor parser, whose input (a directory object's
// "nTSecurityDescriptor") comes from outside. Any input must end in a status, and whatever parses
// must hold together: it can be written again, the written form reads back to the same descriptor
// and the same bytes, and the access check runs on it. A broken rule aborts, so that the fuzzer
// reports it like a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security/access_check.h"
#include "platform/security/acl.h"
#include "platform/security/guid.h"
#include "platform/security/security_descriptor.h"
#include "platform/security/sid.h"
#include "platform/security/token.h"

namespace {

using namespace platform::security;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

const Token& fuzzToken() {
    static const Token token = [] {
        Sid domain;
        Sid::fromString("S-1-5-21-1-2-3", domain);
        std::vector<Sid> groups{domain.withRid(513), wellknown::everyone(), wellknown::authenticatedUsers(),
                                wellknown::builtinAdministrators()};
        Token t = duplicateForImpersonation(Token::forAccount(domain.withRid(1105), groups),
                                            ImpersonationLevel::Identification);
        const Sid disable[] = {wellknown::builtinAdministrators()};
        const Sid restrictTo[] = {domain.withRid(1105), wellknown::everyone()};
        Token restricted;
        createRestrictedToken(t, 0, disable, {}, restrictTo, restricted);
        return restricted;
    }();
    return token;
}

std::vector<ObjectTypeEntry> fuzzList() {
    Guid store, sendAs, receiveAs;
    Guid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301", store);
    Guid::parse("ab721a54-1e2f-11d0-9819-00aa0040529b", sendAs);
    Guid::parse("ab721a56-1e2f-11d0-9819-00aa0040529b", receiveAs);
    return {{0, store}, {1, sendAs}, {2, receiveAs}, {1, receiveAs}};
}

void checkAccess(const SecurityDescriptor& sd, std::uint32_t desired) {
    static const std::vector<ObjectTypeEntry> list = fuzzList();
    static const Sid self = wellknown::localSystem();
    std::uint32_t privilegeLength = 128, granted = 0;
    bool status = false;
    HRESULT hr = accessCheckByType(sd, &self, fuzzToken(), desired, list, kDirectoryGenericMapping, nullptr,
                                   privilegeLength, granted, status);
    require(hr == S_OK || hr == HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR));
    require(status || granted == 0);
    require(!status || (desired & MAXIMUM_ALLOWED) || granted == desired);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);

    SecurityDescriptor sd;
    std::string why;
    HRESULT hr = SecurityDescriptor::parse(bytes, sd, &why);
    if (FAILED(hr)) {
        require(hr == HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR) && !why.empty());
    } else {
        std::vector<std::uint8_t> written;
        require(sd.toSelfRelative(written) == S_OK);
        SecurityDescriptor reread;
        require(SecurityDescriptor::parse(written, reread) == S_OK);
        require(reread == sd);
        std::vector<std::uint8_t> rewritten;
        require(reread.toSelfRelative(rewritten) == S_OK && rewritten == written);
        require(!sd.toSddl().empty() || (!sd.owner && !sd.group && !sd.daclPresent() && !sd.saclPresent()));
        checkAccess(sd, ADS_RIGHT_DS_CONTROL_ACCESS);
        checkAccess(sd, MAXIMUM_ALLOWED);
    }

    // The same bytes as a bare ACL, a SID and as text.
    Acl acl;
    if (SUCCEEDED(Acl::parse(bytes, acl))) {
        std::vector<std::uint8_t> written;
        require(acl.appendTo(written) == S_OK);
        Acl reread;
        require(Acl::parse(written, reread) == S_OK && reread == acl);
    }
    Sid sid;
    std::size_t consumed = 0;
    if (SUCCEEDED(Sid::fromBytes(bytes, sid, &consumed))) {
        require(consumed == sid.length() && consumed <= size);
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (SUCCEEDED(Sid::fromString(text, sid))) {
        Sid again;
        require(Sid::fromString(sid.toString(), again) == S_OK && again == sid);
    }
    Guid guid;
    if (SUCCEEDED(Guid::parse(text, guid))) {
        Guid again;
        require(Guid::parse(guid.toBracedString(), again) == S_OK && again == guid);
    }
    return 0;
}

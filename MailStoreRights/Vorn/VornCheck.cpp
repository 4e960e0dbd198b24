/*
 * Decides whether an account holds both Send-As and Receive-As on a mail store, without changing
 * the directory. CheckRights() opens the account's token, has RestrictTrusteeToken() pick the
 * token to test with, then reads the store's security descriptor and puts both to the Windows
 * access check. A failed step returns early with `granted` still false, so S_OK with `granted`
 * false means a plain refusal.
 */
#include "MailStoreRights/Vorn/VornRights.h"

#include <array>
#include <utility>

#include "platform/security/access_check.h"
#include "platform/security/access_mask.h"
#include "platform/security/sid.h"

namespace vorn {

namespace dir = platform::directory;
namespace sec = platform::security;

namespace {

// GetNamedSecurityInfo: owner, group and discretionary access list.
constexpr std::uint32_t kOwnerGroupDacl = 7;
constexpr std::uint32_t kPrivilegeSetBufferLength = 128;

} // namespace

// A member of the built-in administrators is tested with the token as it is; otherwise a
// restricted copy is made. `tokenToUse` is assigned only on the two S_OK paths.
HRESULT CVornRights::RestrictTrusteeToken(const TokenHandle& token, TokenHandle& tokenToUse) {
    VORN_TRACE("Entering CVornRights::RestrictTrusteeToken()", 0);
    if (SUCCEEDED(IsBuiltinAdminsMember(token))) {
        VORN_TRACE("User IS member of builtin admins", security_.GetLastError());
        tokenToUse = token;
        return S_OK;
    }
    VORN_TRACE("User IS NOT member of builtin admins", security_.GetLastError());

    sec::Sid administrators;
    // Together with the NT authority these spell S-1-5-32-544, the built-in Administrators group.
    const std::array<std::uint32_t, 2> subAuthorities{sec::SECURITY_BUILTIN_DOMAIN_RID,
                                                      sec::DOMAIN_ALIAS_RID_ADMINS};
    HRESULT hr = sec::Sid::allocateAndInitialize(sec::SECURITY_NT_AUTHORITY, subAuthorities, administrators);
    if (FAILED(hr)) {
        security_.SetLastError(sec::HRESULT_CODE(hr));
        VORN_TRACE("AllocateAndInitializeSid() failed", security_.GetLastError());
        return E_FAIL;
    }
    // The group stays in the copy as deny-only: deny entries for it still apply, allow entries not.
    sec::Token restricted;
    // A missing token becomes error 6 wrapped as 0x80070006; HRESULT_CODE() below takes the 6 out
    // again for the trace, and the caller sees E_FAIL.
    hr = token ? sec::createRestrictedToken(*token, 0, std::span<const sec::Sid>(&administrators, 1), {}, {},
                                            restricted)
               : sec::HRESULT_FROM_WIN32(sec::ERROR_INVALID_HANDLE);
    if (FAILED(hr)) {
        security_.SetLastError(sec::HRESULT_CODE(hr));
        VORN_TRACE("CreateRestrictedToken() failed", security_.GetLastError());
        return E_FAIL;
    }
    tokenToUse = std::move(restricted);
    return S_OK;
}

HRESULT CVornRights::CheckRights(const std::string& line, bool& granted) {
    VORN_TRACE("Entering CVornRights::CheckRights()", 0);
    granted = false;
    Initialize();
    storeDn_ = line;

    TokenHandle token;
    HRESULT failure = S_OK;
    if (!OpenAccountToken(token, true, failure)) {
        return failure;
    }

    TokenHandle checkToken;
    HRESULT hr = RestrictTrusteeToken(token, checkToken);
    VORN_RETURN_IF_FAILED(hr, "RestrictTrusteeToken() failed");

    hr = GetTestObject();
    VORN_RETURN_IF_FAILED(hr, "GetTestObject() failed");

    sec::SecurityDescriptor descriptor;
    // The access check needs owner and group as well as the access list, hence all three are read.
    // The result is a plain Windows error code, not an HRESULT, so it is compared with 0.
    const std::uint32_t error = directory_.getNamedSecurityInfo(storeDn_, kOwnerGroupDacl, descriptor);
    if (error != 0) {
        VORN_TRACE("GetNamedSecurityInfo() failed", error);
        return E_FAIL;
    }

    // Must precede the object type list, which copies the two right identifiers.
    hr = GetRelevantGuids();
    VORN_RETURN_IF_FAILED(hr, "GetRelevantGuids() failed");
    sec::Guid objectGuid;
    hr = GetObjectGuid(objectGuid);
    VORN_RETURN_IF_FAILED(hr, "GetObjectGuid() failed");

    // The object itself at the root, the two rights below it: the control-access right counts as
    // granted at the root when it is granted on the object as a whole or on both rights.
    const std::array<sec::ObjectTypeEntry, 3> objectTypes{{
        {sec::ACCESS_OBJECT_GUID, objectGuid},
        {sec::ACCESS_PROPERTY_SET_GUID, sendAsGuid_},
        {sec::ACCESS_PROPERTY_SET_GUID, receiveAsGuid_},
    }};
    sec::PrivilegeSet privileges;
    std::uint32_t privilegesLength = kPrivilegeSetBufferLength;
    std::uint32_t grantedAccess = 0;
    bool accessStatus = false;
    hr = checkToken
             ? sec::accessCheckByType(descriptor, nullptr, *checkToken, sec::ADS_RIGHT_DS_CONTROL_ACCESS,
                                      objectTypes, sec::kDirectoryGenericMapping, &privileges,
                                      privilegesLength, grantedAccess, accessStatus)
             : sec::HRESULT_FROM_WIN32(sec::ERROR_INVALID_HANDLE);
    if (FAILED(hr)) {
        security_.SetLastError(sec::HRESULT_CODE(hr));
        VORN_TRACE("AccessCheckByType() failed", security_.GetLastError());
        return E_FAIL;
    }
    // The call can succeed and still refuse: with Send-As allowed and Receive-As not, `hr` is
    // S_OK, `accessStatus` is false and `granted` stays false.
    if (accessStatus) {
        VORN_TRACE("Send-As and Receive-As rights are granted on " + storeDn_, 0);
        granted = true;
    }
    return S_OK;
}

} // namespace vorn

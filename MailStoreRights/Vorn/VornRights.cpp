#include "MailStoreRights/Vorn/VornRights.h"

#include <array>
#include <utility>
#include <vector>

#include "platform/directory/ads_path.h"
#include "platform/security/access_check.h"
#include "platform/security/access_mask.h"
#include "platform/security/sid.h"

namespace vorn {

namespace dir = platform::directory;
namespace sec = platform::security;

namespace {

// TOKEN_QUERY | TOKEN_DUPLICATE.
constexpr std::uint32_t kTokenQueryDuplicate = sec::TOKEN_QUERY | sec::TOKEN_DUPLICATE;
// GetNamedSecurityInfo: owner, group and discretionary access list.
constexpr std::uint32_t kOwnerGroupDacl = 7;
constexpr std::uint32_t kPrivilegeSetBufferLength = 128;

// Access list entry types, flags and rights of a candidate entry.
constexpr std::int32_t ADS_ACETYPE_ACCESS_ALLOWED = 0;
constexpr std::int32_t ADS_ACETYPE_ACCESS_DENIED = 1;
constexpr std::int32_t ADS_ACETYPE_ACCESS_ALLOWED_OBJECT = 5;
constexpr std::int32_t ADS_ACETYPE_ACCESS_DENIED_OBJECT = 6;
constexpr std::int32_t ADS_ACEFLAG_INHERIT_ACE = 2;
constexpr std::int32_t ADS_FLAG_OBJECT_TYPE_PRESENT = 1;
constexpr std::int32_t kControlAccess = static_cast<std::int32_t>(sec::ADS_RIGHT_DS_CONTROL_ACCESS);

// The size of a TOKEN_USER holding `sid`: the SID_AND_ATTRIBUTES header and the SID behind it.
std::size_t TokenUserSize(const sec::Sid& sid) {
    return 16 + sid.length();
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// --- VornProcessSecurity -------------------------------------------------------------------------

bool VornProcessSecurity::EnsureProcessToken() {
    if (processToken_) {
        return true;
    }
    sec::Token token;
    const HRESULT hr = directory_.runningAccountToken(token);
    if (FAILED(hr)) {
        lastError_ = sec::HRESULT_CODE(hr);
        return false;
    }
    processToken_ = std::move(token);
    return true;
}

bool VornProcessSecurity::ImpersonateSelf(sec::ImpersonationLevel level) {
    if (!EnsureProcessToken()) {
        return false;
    }
    threadToken_ = sec::duplicateForImpersonation(*processToken_, level);
    return true;
}

bool VornProcessSecurity::OpenThreadToken(std::uint32_t /*desiredAccess*/, bool /*openAsSelf*/,
                                          TokenHandle& out) {
    if (!threadToken_) {
        lastError_ = sec::ERROR_NO_TOKEN;
        return false;
    }
    out = threadToken_;
    return true;
}

bool VornProcessSecurity::OpenProcessToken(std::uint32_t /*desiredAccess*/, TokenHandle& out) {
    if (!EnsureProcessToken()) {
        return false;
    }
    out = processToken_;
    return true;
}

bool VornProcessSecurity::RevertToSelf() {
    threadToken_.reset();
    return true;
}

bool VornProcessSecurity::GetTokenUser(const TokenHandle& token, std::size_t bufferSize, std::size_t& needed,
                                       std::optional<sec::Sid>& user) {
    if (!token) {
        lastError_ = sec::ERROR_INVALID_HANDLE;
        return false;
    }
    needed = TokenUserSize(token->user.sid);
    if (bufferSize < needed) {
        lastError_ = sec::ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    user = token->user.sid;
    return true;
}

// --- Lifetime ------------------------------------------------------------------------------------

CVornRights::CVornRights(dir::Directory& directory, VornProcessSecurity& security)
    : directory_(directory), security_(security) {}

CVornRights::~CVornRights() {
    UnBindDC();
    m_pCandidateAce.reset();
    m_pACL.reset();
    m_pSD.reset();
    m_pObject.reset();
}

void CVornRights::Initialize() {
    VORN_TRACE("Entering CVornRights::Initialize()", 0);
    BindDC();
    m_pObject.reset();
    m_pSD.reset();
    m_pACL.reset();
    m_pCandidateAce.reset();
}

HRESULT CVornRights::BindDC() {
    VORN_TRACE("Entering CVornRights::BindDC()", 0);
    dir::DomainControllerInfo info;
    std::uint32_t error = directory_.dsGetDcName(info);
    if (error != 0) {
        VORN_TRACE("DsGetDcName() failed", error);
        return E_FAIL;
    }
    std::unique_ptr<dir::DsBinding> binding;
    error = directory_.dsBind(info.domainControllerName, "", binding);
    if (error != 0 || !binding) {
        VORN_TRACE("DsBind() failed", error);
        return E_FAIL;
    }
    m_hDS = std::move(binding);
    return S_OK;
}

HRESULT CVornRights::UnBindDC() {
    VORN_TRACE("Entering CVornRights::UnBindDC()", 0);
    m_hDS.reset();
    return S_OK;
}

// --- Names and identifiers ------------------------------------------------------------------------

HRESULT CVornRights::ConvertSidToNT4Name(const std::string& sid, std::string& nt4Name) {
    VORN_TRACE("Entering CVornRights::ConvertSidToNT4Name()", 0);
    if (!m_hDS) {
        return E_INVALIDARG;
    }
    const std::array<std::string, 1> names{sid};
    std::vector<dir::DsNameResult> results;
    const std::uint32_t error = m_hDS->crackNames(dir::DS_NAME_NO_FLAGS, dir::DS_SID_OR_SID_HISTORY_NAME,
                                                  dir::DS_NT4_ACCOUNT_NAME, names, results);
    if (error != 0 || results.empty()) {
        VORN_TRACE("DsCrackNames() failed", error);
        return E_FAIL;
    }
    nt4Name = results.front().name;
    return S_OK;
}

bool CVornRights::OpenAccountToken(TokenHandle& token, bool failOnNullToken, HRESULT& failure) {
    if (!security_.ImpersonateSelf(sec::ImpersonationLevel::Identification)) {
        VORN_TRACE("ImpersonateSelf() failed", security_.GetLastError());
        return true; // on without a token
    }
    if (!security_.OpenThreadToken(kTokenQueryDuplicate, true, token) &&
        !security_.OpenProcessToken(kTokenQueryDuplicate, token)) {
        VORN_TRACE("OpenProcessToken() failed", security_.GetLastError());
        failure = E_FAIL;
        return false;
    }
    if (failOnNullToken && !token) {
        VORN_TRACE("OpenProcessToken() returned NULL token", E_FAIL);
        failure = E_FAIL;
        return false;
    }
    security_.RevertToSelf();
    return true;
}

HRESULT CVornRights::GetLoggedInUserSid(std::string& sid) {
    VORN_TRACE("Entering CVornRights::GetLoggedInUserSid()", 0);
    TokenHandle token;
    HRESULT failure = S_OK;
    if (!OpenAccountToken(token, false, failure)) {
        return failure;
    }
    std::size_t needed = 0;
    std::optional<sec::Sid> user;
    if (security_.GetTokenUser(token, 0, needed, user)) {
        VORN_TRACE("GetTokenInformation() failed to return valid user sid", security_.GetLastError());
        return E_FAIL;
    }
    if (!security_.GetTokenUser(token, needed, needed, user)) {
        VORN_TRACE("GetTokenInformation() failed", security_.GetLastError());
        VORN_TRACE("GetTokenInformation() failed to return valid user sid", security_.GetLastError());
        return E_FAIL;
    }
    if (!user) {
        VORN_TRACE("GetTokenInformation() failed to return valid user sid", security_.GetLastError());
        return E_FAIL;
    }
    sid = user->toString();
    return S_OK;
}

HRESULT CVornRights::GetExtendedRightsGuid(const std::string& rightName, sec::Guid* guid) {
    VORN_TRACE("Entering CVornRights::GetExtendedRightsGuid()", 0);
    if (guid == nullptr) {
        return E_INVALIDARG;
    }
    dir::AdsObjectPtr rootDse;
    HRESULT hr = directory_.getObject("LDAP://rootDSE", rootDse);
    VORN_RETURN_IF_FAILED(hr, "ADsGetObject(LDAP://rootDSE,IID_IADs) failed");
    dir::Variant value;
    hr = rootDse->get("configurationNamingContext", value);
    VORN_RETURN_IF_FAILED(hr, "RootDSE IADs::Get(configurationNamingContext) failed");
    std::string configuration;
    VornThrowOnFailure(value.toText(configuration));
    VORN_TRACE("Configuration Naming context set to: " + configuration, 0);

    *guid = sec::Guid{};
    const std::string path = "LDAP://CN=" + rightName + ",CN=Extended-Rights," + configuration;
    dir::AdsObjectPtr right;
    hr = directory_.getObject(path, right);
    VORN_RETURN_IF_FAILED(hr, "ADsGetObject(" + path + ",IID_IADs) failed");
    hr = right->get("rightsGUID", value);
    VORN_RETURN_IF_FAILED(hr, "IADs::Get(rightsGUID) failed");
    std::string guidText;
    VornThrowOnFailure(value.toText(guidText));
    VORN_TRACE("Extended rights object guid set to: " + guidText, 0);

    hr = sec::Guid::fromUuidString(guidText, *guid);
    if (FAILED(hr)) {
        VORN_TRACE("UuidFromString() failed", sec::HRESULT_CODE(hr));
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CVornRights::GetRelevantGuids() {
    VORN_TRACE("Entering CVornRights::GetRelevantGuids()", 0);
    m_guidSendAs = sec::Guid{};
    m_guidReceiveAs = sec::Guid{};
    HRESULT hr = GetExtendedRightsGuid("Send-As", &m_guidSendAs);
    VORN_RETURN_IF_FAILED(hr, "GetExtendedRightsGuid(Send-As) failed");
    hr = GetExtendedRightsGuid("Receive-As", &m_guidReceiveAs);
    VORN_RETURN_IF_FAILED(hr, "GetExtendedRightsGuid(Receive-As) failed");
    return hr;
}

HRESULT CVornRights::GetObjectGuid(sec::Guid& guid) {
    VORN_TRACE("Entering CVornRights::GetObjectGuid()", 0);
    if (!m_pObject) {
        return E_FAIL;
    }
    dir::Variant value;
    const HRESULT hr = m_pObject->get("objectGUID", value);
    VORN_RETURN_IF_FAILED(hr, "IADs::Get(objectGUID) failed");
    const std::vector<std::uint8_t>* bytes = value.octets();
    if (bytes == nullptr || FAILED(sec::Guid::fromBytes(*bytes, guid))) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CVornRights::GetTestObject() {
    const bool isDistinguishedName = m_strDN.find('=') != std::string::npos;
    const std::string path = isDistinguishedName ? "LDAP://" + m_strDN : "LDAP://<GUID=" + m_strDN + ">";
    m_pObject.reset();
    HRESULT hr = directory_.getObject(path, m_pObject);
    if (FAILED(hr)) {
        VORN_TRACE("ADsGetObject(" + path + ",IID_IADS) failed", hr);
        if (hr == dir::E_WRONG_TARGET_NAME) {
            VORN_TRACE("Server named in " + path + " is not the domain controller - not bound there", hr);
        }
        return hr;
    }
    if (isDistinguishedName) {
        return hr;
    }
    dir::Variant value;
    hr = m_pObject->get("distinguishedName", value);
    VORN_RETURN_IF_FAILED(hr, "IADs::Get(distinguishedName) failed");
    if (value.text() == nullptr) {
        VORN_TRACE("IADs::Get(distinguishedName) returned bad type", value.vt());
        return E_FAIL;
    }
    m_strDN = *value.text();
    return hr;
}

HRESULT CVornRights::ConfirmMailStore() {
    VORN_TRACE("Entering CVornRights::ConfirmMailStore()", 0);
    if (!m_pObject) {
        return E_FAIL;
    }
    dir::Variant value;
    const HRESULT hr = m_pObject->get("objectClass", value);
    VORN_RETURN_IF_FAILED(hr, "IADs::Get(objectClass) failed");
    const std::vector<dir::Variant>* classes = value.array();
    if (classes == nullptr) {
        VORN_TRACE("IADs::Get(objectClass) returned bad variant type", value.vt());
        return E_FAIL;
    }
    for (const dir::Variant& element : *classes) {
        std::string className;
        VornThrowOnFailure(element.toText(className));
        if (EqualsNoCase(className, "MsExchMDB")) {
            return S_OK;
        }
    }
    VORN_TRACE("Object doesn't look like a mailstore", E_FAIL);
    return E_FAIL;
}

// --- Membership of the built-in Administrators group ----------------------------------------------

HRESULT CVornRights::IsBuiltinAdminsMember(const TokenHandle& token) {
    VORN_TRACE("Entering CVornRights::IsBuiltinAdminsMember()", 0);
    sec::Sid administrators;
    const std::array<std::uint32_t, 2> subAuthorities{sec::SECURITY_BUILTIN_DOMAIN_RID,
                                                      sec::DOMAIN_ALIAS_RID_ADMINS};
    if (FAILED(sec::Sid::allocateAndInitialize(sec::SECURITY_NT_AUTHORITY, subAuthorities, administrators))) {
        return E_FAIL;
    }

    dir::AdsObjectPtr rootDse;
    HRESULT hr = directory_.getObject("LDAP://rootDSE", rootDse);
    if (FAILED(hr)) {
        VORN_TRACE("ADsGetObject(LDAP://rootDSE,IID_IADs) failed", hr);
        return E_FAIL;
    }
    dir::Variant value;
    hr = rootDse->get("defaultNamingContext", value);
    if (FAILED(hr)) {
        VORN_TRACE("IADs::Get(defaultNamingContext) failed", hr);
        return E_FAIL;
    }
    std::string defaultNamingContext;
    VornThrowOnFailure(value.toText(defaultNamingContext));

    const std::string builtinPath = "LDAP://CN=Builtin," + defaultNamingContext;
    std::shared_ptr<dir::DirectorySearch> search;
    hr = dir::getObjectAs(directory_, builtinPath, search);
    if (FAILED(hr)) {
        VORN_TRACE("ADsGetObject(" + builtinPath + ") failed", hr);
        return E_FAIL;
    }

    std::vector<std::uint8_t> sidBytes = administrators.toBytes();
    sidBytes.resize(sec::Sid::lengthRequired(administrators.subAuthorityCount()));
    const std::string filter = "(objectSid=" + dir::escapeFilterBytes(sidBytes) + ")";
    const std::array<std::string, 1> attributes{"distinguishedName"};
    std::unique_ptr<dir::SearchResult> rows;
    hr = search->executeSearch(filter, attributes, rows);
    VORN_RETURN_IF_FAILED(hr, "IDirectorySearch::ExecuteSearch(" + filter + ") failed");

    std::string groupDn;
    if (rows->getFirstRow() != S_OK) {
        VORN_TRACE("IDirectorySearch::ExecuteSearch(" + filter + ") returned no rows", 0);
    } else {
        dir::SearchColumn column;
        hr = rows->getColumn("distinguishedName", column);
        if (FAILED(hr)) {
            VORN_TRACE("IDirectorySearch::GetColumn(distinguishedName) failed", hr);
        } else if (!column.values.empty() && column.values.front().text() != nullptr) {
            groupDn = *column.values.front().text();
        }
    }
    rows.reset(); // CloseSearchHandle

    if (groupDn.empty()) {
        VORN_TRACE("IDirectorySearch::GetColumn(distinguishedName) returned empty string", 0);
        return E_FAIL;
    }
    VORN_TRACE("IDirectorySearch::GetColumn(distinguishedName) returned " + groupDn, 0);

    dir::AdsGroupPtr group;
    hr = dir::getObjectAs(directory_, "LDAP://" + groupDn, group);
    if (FAILED(hr)) {
        return hr;
    }
    hr = CheckGroupMembership(token, group);
    if (SUCCEEDED(hr)) {
        VORN_TRACE("CheckGroupMembership() succeeded - is builtin admins member", hr);
    } else {
        VORN_TRACE("CheckGroupMembership() failed - is not builtin admins member", hr);
    }
    return hr;
}

HRESULT CVornRights::CheckGroupMembership(const TokenHandle& token, const dir::AdsGroupPtr& group) {
    VORN_TRACE("Entering CVornRights::CheckGroupMembership()", 0);

    std::size_t needed = 0;
    std::optional<sec::Sid> user;
    const bool sized = security_.GetTokenUser(token, 0, needed, user) ||
                       security_.GetLastError() == sec::ERROR_INSUFFICIENT_BUFFER;
    // Without a size there is nothing to read into: taken as a failed read.
    if (!sized || !security_.GetTokenUser(token, needed, needed, user) || !user) {
        VORN_TRACE("GetTokenInformation() failed", security_.GetLastError());
        return E_FAIL;
    }

    std::shared_ptr<dir::AdsMembers> members;
    HRESULT hr = group->members(members);
    VORN_RETURN_IF_FAILED(hr, "IADsMembers::Members() failed");
    std::shared_ptr<dir::EnumVariant> enumerator;
    hr = dir::buildEnumerator(*members, enumerator);
    VORN_RETURN_IF_FAILED(hr, "ADsBuildEnumerator() failed");

    dir::Variant element;
    while (dir::enumerateNext(*enumerator, element) == S_OK) {
        const dir::DispatchPtr* object = element.object();
        if (object == nullptr) {
            continue;
        }
        dir::Variant sidValue;
        sec::Sid memberSid;
        dir::AdsGroupPtr memberGroup;
        if (SUCCEEDED(dir::queryInterface(*object, memberGroup))) {
            hr = memberGroup->get("objectSid", sidValue);
            if (FAILED(hr)) {
                VORN_TRACE("IADsGroup::Get(objectSid) failed", hr);
            } else if (token && sidValue.octets() != nullptr &&
                       SUCCEEDED(sec::Sid::fromBytes(*sidValue.octets(), memberSid))) {
                bool isMember = false;
                const HRESULT check = sec::checkTokenMembership(*token, memberSid, isMember);
                if (FAILED(check)) {
                    security_.SetLastError(sec::HRESULT_CODE(check));
                } else if (isMember) {
                    return S_OK;
                }
            }
        }
        dir::AdsObjectPtr member;
        if (FAILED(dir::queryInterface(*object, member))) {
            continue;
        }
        hr = member->get("objectSid", sidValue);
        if (FAILED(hr)) {
            VORN_TRACE("IADs::Get(objectSid) failed", hr);
            continue;
        }
        if (sidValue.octets() != nullptr && SUCCEEDED(sec::Sid::fromBytes(*sidValue.octets(), memberSid)) &&
            memberSid == *user) {
            return S_OK;
        }
    }
    return E_FAIL;
}

// --- The check -----------------------------------------------------------------------------------

HRESULT CVornRights::RestrictTrusteeToken(const TokenHandle& token, TokenHandle& tokenToUse) {
    VORN_TRACE("Entering CVornRights::RestrictTrusteeToken()", 0);
    if (SUCCEEDED(IsBuiltinAdminsMember(token))) {
        VORN_TRACE("User IS member of builtin admins", security_.GetLastError());
        tokenToUse = token;
        return S_OK;
    }
    VORN_TRACE("User IS NOT member of builtin admins", security_.GetLastError());

    sec::Sid administrators;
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
    m_strDN = line;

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
    const std::uint32_t error = directory_.getNamedSecurityInfo(m_strDN, kOwnerGroupDacl, descriptor);
    if (error != 0) {
        VORN_TRACE("GetNamedSecurityInfo() failed", error);
        return E_FAIL;
    }

    hr = GetRelevantGuids();
    VORN_RETURN_IF_FAILED(hr, "GetRelevantGuids() failed");
    sec::Guid objectGuid;
    hr = GetObjectGuid(objectGuid);
    VORN_RETURN_IF_FAILED(hr, "GetObjectGuid() failed");

    // The object itself at the root, the two rights below it: the control-access right counts as
    // granted at the root when it is granted on the object as a whole or on both rights.
    const std::array<sec::ObjectTypeEntry, 3> objectTypes{{
        {sec::ACCESS_OBJECT_GUID, objectGuid},
        {sec::ACCESS_PROPERTY_SET_GUID, m_guidSendAs},
        {sec::ACCESS_PROPERTY_SET_GUID, m_guidReceiveAs},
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
    if (accessStatus) {
        VORN_TRACE("Send-As and Receive-As rights are granted on " + m_strDN, 0);
        granted = true;
    }
    return S_OK;
}

// --- The grant -----------------------------------------------------------------------------------

HRESULT CVornRights::GrantRights(const std::string& line, bool& granted) {
    VORN_TRACE("Entering CVornRights::GrantRights()", 0);
    granted = false;
    Initialize();

    HRESULT hr = GetLoggedInUserSid(m_strUserSid);
    VORN_RETURN_IF_FAILED(hr, "GetLoggedInUserSid() failed");
    VORN_TRACE("GetLoggedInUserSid() returned user SID: " + m_strUserSid, 0);

    m_strDN = line;
    if (m_strDN.empty()) {
        VORN_TRACE("Cannot check access for DN - empty string", E_INVALIDARG);
        return E_INVALIDARG;
    }
    if (m_strUserSid.empty()) {
        VORN_TRACE("Cannot check access for user SID - empty string", E_UNEXPECTED);
        return E_UNEXPECTED;
    }

    hr = GetTestObject();
    VORN_RETURN_IF_FAILED(hr, "GetTestObject() failed");
    hr = ConfirmMailStore();
    VORN_RETURN_IF_FAILED(hr, "ConfirmMailStore() failed");
    hr = GetSDFromIADs();
    VORN_RETURN_IF_FAILED(hr, "GetSDFromIADs() failed");
    hr = UpdateSecurityDescriptor();
    VORN_RETURN_IF_FAILED(hr, "UpdateSecurityDescriptor() failed");
    hr = PutSDtoIADs();
    VORN_RETURN_IF_FAILED(hr, "PutSDtoIADs() failed");
    // The only write to the directory: a failure before it leaves the store as it was.
    hr = m_pObject->setInfo();
    VORN_RETURN_IF_FAILED(hr, "IADs::SetInfo() failed");
    granted = true;
    return hr;
}

HRESULT CVornRights::GetSDFromIADs() {
    VORN_TRACE("Entering CVornRights::GetSDFromIADs()", 0);
    m_pSD.reset();
    m_varSD = dir::Variant();
    if (!m_pObject) {
        return E_FAIL;
    }
    HRESULT hr = m_pObject->get("nTSecurityDescriptor", m_varSD);
    VORN_RETURN_IF_FAILED(hr, "IADs::Get(nTSecurityDescriptor) failed");
    const dir::DispatchPtr* object = m_varSD.object();
    if (object == nullptr) {
        VORN_TRACE("IADs::Get(nTSecurityDescriptor) returned bad variant type", m_varSD.vt());
        return E_FAIL;
    }
    hr = dir::queryInterface(*object, m_pSD);
    VORN_RETURN_IF_FAILED(hr, "IDispatch::QueryInterface(IID_IADsSecurityDescriptor) failed");
    return hr;
}

HRESULT CVornRights::PutSDtoIADs() {
    VORN_TRACE("Entering CVornRights::PutSDtoIADs()", 0);
    if (!m_pObject) {
        return E_FAIL;
    }
    const HRESULT hr = m_pObject->put("nTSecurityDescriptor", m_varSD);
    if (FAILED(hr)) {
        VORN_TRACE("IADs::Put(nTSecurityDescriptor) failed", hr);
    }
    return hr;
}

HRESULT CVornRights::UpdateSecurityDescriptor() {
    VORN_TRACE("Entering CVornRights::UpdateSecurityDescriptor()", 0);
    if (!m_pSD) {
        return E_INVALIDARG;
    }
    dir::DispatchPtr acl;
    HRESULT hr = m_pSD->getDiscretionaryAcl(acl);
    VORN_RETURN_IF_FAILED(hr, "IADsSecurityDescriptor::get_DiscretionaryAcl() failed");
    hr = dir::queryInterface(acl, m_pACL);
    VORN_RETURN_IF_FAILED(hr, "IDispatch::QueryInterface(IID_IADsAccessControlList) failed");

    hr = CreateCandidateAce(m_guidSendAs, kControlAccess);
    VORN_RETURN_IF_FAILED(hr, "CreateCandidateAce(Send-As) failed");
    hr = InsertCandidateAce();
    VORN_RETURN_IF_FAILED(hr, "InsertCandidateAce(Send-As) failed");
    hr = CreateCandidateAce(m_guidReceiveAs, kControlAccess);
    VORN_RETURN_IF_FAILED(hr, "CreateCandidateAce(Receive-As) failed");
    hr = InsertCandidateAce();
    VORN_RETURN_IF_FAILED(hr, "InsertCandidateAce(Receive-As) failed");

    hr = m_pSD->putDiscretionaryAcl(std::static_pointer_cast<dir::Dispatch>(m_pACL));
    if (FAILED(hr)) {
        VORN_TRACE("IADsSecurityDescriptor::put_DiscretionaryAcl() failed", hr);
    }
    return hr;
}

HRESULT CVornRights::CreateCandidateAce(const sec::Guid& rightGuid, std::int32_t accessMask) {
    VORN_TRACE("Entering CVornRights::CreateCandidateAce()", 0);
    m_pCandidateAce.reset();
    HRESULT hr = dir::createAccessControlEntry(m_pCandidateAce);
    VORN_RETURN_IF_FAILED(hr, "CoCreateInstance(CLSID_AccessControlEntry) failed");
    // Looks both rights up afresh, which refills the field `rightGuid` refers to.
    hr = GetRelevantGuids();
    VORN_RETURN_IF_FAILED(hr, "GetRelevanGuids() failed");
    hr = m_pCandidateAce->putAccessMask(accessMask);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::put_AccessMask() failed");
    hr = m_pCandidateAce->putAceType(ADS_ACETYPE_ACCESS_ALLOWED_OBJECT);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::put_AceType() failed");
    hr = m_pCandidateAce->putAceFlags(ADS_ACEFLAG_INHERIT_ACE);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::put_AceFlags() failed");
    hr = m_pCandidateAce->putFlags(ADS_FLAG_OBJECT_TYPE_PRESENT);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::put_Flags() failed");
    std::string objectType;
    if (sec::stringFromGuid2(rightGuid, objectType, 260) == 0) {
        VORN_TRACE("StringFromGUID2() failed", 0);
        return E_FAIL;
    }
    hr = m_pCandidateAce->putObjectType(objectType);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::put_ObjectType() failed");
    hr = m_pCandidateAce->putTrustee(m_strUserSid);
    if (FAILED(hr)) {
        VORN_TRACE("IADsAccessControlEntry::put_Trustee() failed", hr);
    }
    return hr;
}

HRESULT CVornRights::InsertCandidateAce() {
    VORN_TRACE("Entering CVornRights::InsertCandidateAce()", 0);
    HRESULT hr = FindConflictingDenyAce();
    VORN_RETURN_IF_FAILED(hr, "FindConflictingDenyAce() failed");
    hr = MergeAllowAces();
    VORN_RETURN_IF_FAILED(hr, "MergeAllowAces() failed");
    dir::DispatchPtr entry;
    hr = dir::queryInterface(m_pCandidateAce, entry);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::QueryInterface(IID_IDispatch) failed");
    hr = m_pACL->addAce(entry);
    if (FAILED(hr)) {
        VORN_TRACE("IADsAccessControlList::AddAce() failed", hr);
    }
    return hr;
}

HRESULT CVornRights::WalkAccessList(const char* newEnumFailure, AceVisitor visit) {
    if (!m_pACL) {
        return E_POINTER;
    }
    std::shared_ptr<dir::EnumVariant> unknown;
    HRESULT hr = m_pACL->newEnum(unknown);
    VORN_RETURN_IF_FAILED(hr, newEnumFailure);
    std::shared_ptr<dir::EnumVariant> enumerator;
    hr = dir::queryInterface(unknown, enumerator);
    VORN_RETURN_IF_FAILED(hr, "IUnknown::QueryInterface(IID_IEnumVARIANT) failed");
    dir::Variant element;
    hr = enumerator->next(element);
    VORN_RETURN_IF_FAILED(hr, "IEnumVARIANT::Next() returned NO ACES");
    while (hr == S_OK) {
        const dir::DispatchPtr* object = element.object();
        if (object == nullptr) {
            // Only entries of the list are looked at; anything else is passed over.
            VORN_TRACE("IEnumVARIANT::Next() bad variant type", element.vt());
        } else {
            dir::AdsAccessControlEntryPtr ace;
            hr = dir::queryInterface(*object, ace);
            VORN_RETURN_IF_FAILED(hr, "IDispatch::QueryInterface(IID_IADsAccessControlEntry) failed");
            std::int32_t aceType = 0;
            hr = ace->getAceType(aceType);
            VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_AceType() failed");
            if (const std::optional<HRESULT> result = (this->*visit)(ace, aceType)) {
                return *result;
            }
        }
        hr = enumerator->next(element);
        VORN_RETURN_IF_FAILED(hr, "IEnumVARIANT::Next() returned no more aces - not an error");
    }
    return 1;
}

std::optional<HRESULT> CVornRights::VisitForConflictingDeny(const dir::AdsAccessControlEntryPtr& ace,
                                                            std::int32_t aceType) {
    // In a list in canonical order the deny entries come first.
    if (aceType != ADS_ACETYPE_ACCESS_DENIED && aceType != ADS_ACETYPE_ACCESS_DENIED_OBJECT) {
        return 0;
    }
    const HRESULT overlaps = AceOverlaps(ace);
    if (overlaps != 0) {
        return overlaps;
    }
    std::int32_t entryMask = 0;
    std::int32_t candidateMask = 0;
    HRESULT hr = ace->getAccessMask(entryMask);
    if (SUCCEEDED(hr)) {
        hr = m_pCandidateAce->getAccessMask(candidateMask);
    }
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_AccessMask() failed");
    if ((entryMask & candidateMask) != 0) {
        return 0;
    }
    return std::nullopt;
}

HRESULT CVornRights::FindConflictingDenyAce() {
    VORN_TRACE("Entering CVornRights::FindConflictingDenyAce()", 0);
    return WalkAccessList("IADsAccessControlList::get__NewEnum() failed",
                          &CVornRights::VisitForConflictingDeny);
}

std::optional<HRESULT> CVornRights::VisitForMerge(const dir::AdsAccessControlEntryPtr& ace,
                                                  std::int32_t aceType) {
    std::int32_t candidateType = 0;
    HRESULT hr = m_pCandidateAce->getAceType(candidateType);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_AceType() failed");
    if (aceType != candidateType ||
        (aceType != ADS_ACETYPE_ACCESS_ALLOWED && aceType != ADS_ACETYPE_ACCESS_ALLOWED_OBJECT)) {
        return std::nullopt;
    }
    const HRESULT overlaps = AceOverlaps(ace);
    if (overlaps != 0) {
        return overlaps;
    }
    // The same kind of entry for the same account and right: folded into the candidate.
    std::int32_t entryMask = 0;
    std::int32_t candidateMask = 0;
    hr = ace->getAccessMask(entryMask);
    if (SUCCEEDED(hr)) {
        hr = m_pCandidateAce->getAccessMask(candidateMask);
    }
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_AccessMask() failed");
    hr = m_pCandidateAce->putAccessMask(candidateMask | entryMask);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::put_AccessMask() failed");
    dir::DispatchPtr entry;
    hr = dir::queryInterface(ace, entry);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::QueryInterface(IID_IDispatch) failed");
    hr = m_pACL->removeAce(entry);
    VORN_RETURN_IF_FAILED(hr, "IADsSecurityDescriptor::RemoveAce() failed");
    return std::nullopt;
}

HRESULT CVornRights::MergeAllowAces() {
    VORN_TRACE("Entering CVornRights::MergeAllowAces()", 0);
    return WalkAccessList("IADsSecurityDescriptor::get__NewEnum() failed", &CVornRights::VisitForMerge);
}

HRESULT CVornRights::AceOverlaps(const dir::AdsAccessControlEntryPtr& ace) {
    VORN_TRACE("Entering CVornRights::AceOverlaps()", 0);
    if (!ace || !m_pCandidateAce) {
        return E_INVALIDARG;
    }
    std::int32_t entryType = 0;
    std::int32_t candidateType = 0;
    HRESULT hr = ace->getAceType(entryType);
    if (SUCCEEDED(hr)) {
        hr = m_pCandidateAce->getAceType(candidateType);
    }
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_AceType() failed");
    const bool entryIsObject =
        entryType == ADS_ACETYPE_ACCESS_ALLOWED_OBJECT || entryType == ADS_ACETYPE_ACCESS_DENIED_OBJECT;
    const bool entryIsPlain =
        entryType == ADS_ACETYPE_ACCESS_ALLOWED || entryType == ADS_ACETYPE_ACCESS_DENIED;
    if ((entryIsObject && candidateType == ADS_ACETYPE_ACCESS_ALLOWED) ||
        (entryIsPlain && candidateType == ADS_ACETYPE_ACCESS_ALLOWED_OBJECT)) {
        return 1;
    }

    // Allow entries of an object type must name the same right; deny entries are compared by
    // trustee only.
    if (entryType == ADS_ACETYPE_ACCESS_ALLOWED_OBJECT) {
        std::int32_t entryFlags = 0;
        std::int32_t candidateFlags = 0;
        hr = ace->getFlags(entryFlags);
        if (SUCCEEDED(hr)) {
            hr = m_pCandidateAce->getFlags(candidateFlags);
        }
        VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_Flags() failed");
        if (entryFlags != candidateFlags) {
            return 1;
        }
        if ((entryFlags & ADS_FLAG_OBJECT_TYPE_PRESENT) != 0) {
            std::string entryObjectType;
            std::string candidateObjectType;
            hr = ace->getObjectType(entryObjectType);
            if (SUCCEEDED(hr)) {
                hr = m_pCandidateAce->getObjectType(candidateObjectType);
            }
            VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_ObjectType() failed");
            if (!EqualsNoCase(entryObjectType, candidateObjectType)) {
                return 1;
            }
        }
    }

    std::string trustee;
    hr = ace->getTrustee(trustee);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_Trustee() failed");
    std::string accountName;
    hr = ConvertSidToNT4Name(m_strUserSid, accountName);
    VORN_RETURN_IF_FAILED(hr, "ConvertSidToNT4Name() failed");
    return trustee == accountName ? 0 : 1;
}

} // namespace vorn

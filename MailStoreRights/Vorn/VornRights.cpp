#include "MailStoreRights/Vorn/VornRights.h"

#include <array>
#include <utility>
#include <vector>

#include "platform/core/text.h"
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

} // namespace

// --- Lifetime ------------------------------------------------------------------------------------

CVornRights::CVornRights(dir::Directory& directory, VornProcessSecurity& security)
    : directory_(directory), security_(security) {}

CVornRights::~CVornRights() {
    UnBindDC();
    candidateAce_.reset();
    acl_.reset();
    securityDescriptor_.reset();
    object_.reset();
}

void CVornRights::Initialize() {
    VORN_TRACE("Entering CVornRights::Initialize()", 0);
    BindDC();
    object_.reset();
    securityDescriptor_.reset();
    acl_.reset();
    candidateAce_.reset();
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
    dsBinding_ = std::move(binding);
    return S_OK;
}

HRESULT CVornRights::UnBindDC() {
    VORN_TRACE("Entering CVornRights::UnBindDC()", 0);
    dsBinding_.reset();
    return S_OK;
}

// --- Names and identifiers ------------------------------------------------------------------------

HRESULT CVornRights::ConvertSidToNT4Name(const std::string& sid, std::string& nt4Name) {
    VORN_TRACE("Entering CVornRights::ConvertSidToNT4Name()", 0);
    if (!dsBinding_) {
        return E_INVALIDARG;
    }
    const std::array<std::string, 1> names{sid};
    std::vector<dir::DsNameResult> results;
    const std::uint32_t error = dsBinding_->crackNames(dir::DS_NAME_NO_FLAGS, dir::DS_SID_OR_SID_HISTORY_NAME,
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
    sendAsGuid_ = sec::Guid{};
    receiveAsGuid_ = sec::Guid{};
    HRESULT hr = GetExtendedRightsGuid("Send-As", &sendAsGuid_);
    VORN_RETURN_IF_FAILED(hr, "GetExtendedRightsGuid(Send-As) failed");
    hr = GetExtendedRightsGuid("Receive-As", &receiveAsGuid_);
    VORN_RETURN_IF_FAILED(hr, "GetExtendedRightsGuid(Receive-As) failed");
    return hr;
}

HRESULT CVornRights::GetObjectGuid(sec::Guid& guid) {
    VORN_TRACE("Entering CVornRights::GetObjectGuid()", 0);
    if (!object_) {
        return E_FAIL;
    }
    dir::Variant value;
    const HRESULT hr = object_->get("objectGUID", value);
    VORN_RETURN_IF_FAILED(hr, "IADs::Get(objectGUID) failed");
    const std::vector<std::uint8_t>* bytes = value.octets();
    if (bytes == nullptr || FAILED(sec::Guid::fromBytes(*bytes, guid))) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CVornRights::GetTestObject() {
    const bool isDistinguishedName = storeDn_.find('=') != std::string::npos;
    const std::string path = isDistinguishedName ? "LDAP://" + storeDn_ : "LDAP://<GUID=" + storeDn_ + ">";
    object_.reset();
    HRESULT hr = directory_.getObject(path, object_);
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
    hr = object_->get("distinguishedName", value);
    VORN_RETURN_IF_FAILED(hr, "IADs::Get(distinguishedName) failed");
    if (value.text() == nullptr) {
        VORN_TRACE("IADs::Get(distinguishedName) returned bad type", value.vt());
        return E_FAIL;
    }
    storeDn_ = *value.text();
    return hr;
}

HRESULT CVornRights::ConfirmMailStore() {
    VORN_TRACE("Entering CVornRights::ConfirmMailStore()", 0);
    if (!object_) {
        return E_FAIL;
    }
    dir::Variant value;
    const HRESULT hr = object_->get("objectClass", value);
    VORN_RETURN_IF_FAILED(hr, "IADs::Get(objectClass) failed");
    const std::vector<dir::Variant>* classes = value.array();
    if (classes == nullptr) {
        VORN_TRACE("IADs::Get(objectClass) returned bad variant type", value.vt());
        return E_FAIL;
    }
    for (const dir::Variant& element : *classes) {
        std::string className;
        VornThrowOnFailure(element.toText(className));
        if (platform::equalsNoCase(className, "MsExchMDB")) {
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

} // namespace vorn

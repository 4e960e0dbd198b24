#pragma once
// The directory service of the machine: Active Directory reached over LDAP (OpenLDAP's libldap),
// with the operations a Windows program performs through the directory-service functions
// (DsGetDcNameW, DsBindW, DsCrackNamesW), the directory interfaces (ADsGetObject and the objects of
// ads.h), GetNamedSecurityInfoW for directory objects, and the token of the account the program
// runs as.
//
// Settings come from machine.ini's [directory] section (settings.h). The program holds one
// Directory; it opens one LDAP connection to the domain controller on first need, bound as the
// configured account, and keeps it for every later call; a connection found broken is opened afresh
// at the next call (never within one). Nothing here retries an operation. The account's secret is
// read from its file for each bind, handed only to libldap for a bind at the domain controller (no
// other server is ever sent it), wiped from memory afterwards, and never appears in a status, a
// description or a log.
//
// Not safe for use by several threads at once. Arguments are used only during the call; the settings
// are copied into the Directory.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/machine_config.h"
#include "platform/directory/ads.h"
#include "platform/directory/settings.h"
#include "platform/directory/status.h"
#include "platform/security/security_descriptor.h"
#include "platform/security/token.h"

namespace platform::directory {

// DOMAIN_CONTROLLER_INFO.
struct DomainControllerInfo {
    std::string domainControllerName;    // "\\" + host name of the controller
    std::string domainControllerAddress; // "\\" + its address as configured or found
    std::string domainName;              // the domain's DNS name
    std::string dnsForestName;           // the forest's DNS name (the domain's, for one domain)
    std::uint32_t flags = 0;             // DS_DS_FLAG | DS_LDAP_FLAG | DS_WRITABLE_FLAG ...
};
inline constexpr std::uint32_t DS_DS_FLAG = 0x00000010;
inline constexpr std::uint32_t DS_LDAP_FLAG = 0x00000008;
inline constexpr std::uint32_t DS_WRITABLE_FLAG = 0x00000100;

// Name formats of DsCrackNames (DS_NAME_FORMAT).
inline constexpr std::uint32_t DS_UNKNOWN_NAME = 0;
inline constexpr std::uint32_t DS_FQDN_1779_NAME = 1;
inline constexpr std::uint32_t DS_NT4_ACCOUNT_NAME = 2;
inline constexpr std::uint32_t DS_SID_OR_SID_HISTORY_NAME = 11;
inline constexpr std::uint32_t DS_NAME_NO_FLAGS = 0;

// Status of one cracked name (DS_NAME_ERROR).
inline constexpr std::uint32_t DS_NAME_NO_ERROR = 0;
inline constexpr std::uint32_t DS_NAME_ERROR_RESOLVING = 1;
inline constexpr std::uint32_t DS_NAME_ERROR_NOT_FOUND = 2;
inline constexpr std::uint32_t DS_NAME_ERROR_NOT_UNIQUE = 3;
inline constexpr std::uint32_t DS_NAME_ERROR_NO_MAPPING = 4;
inline constexpr std::uint32_t DS_NAME_ERROR_NO_SYNTACTICAL_MAPPING = 6;

// DS_NAME_RESULT_ITEM.
struct DsNameResult {
    std::uint32_t status = DS_NAME_ERROR_NOT_FOUND;
    std::string domain; // DNS name of the domain of the object (empty when not found)
    std::string name;   // the name in the desired format (empty when not found)
};

// The handle of DsBindW; DsUnBindW is its destruction.
class DsBinding {
public:
    virtual ~DsBinding() = default;
    // DsCrackNamesW. Offered formats: DS_SID_OR_SID_HISTORY_NAME (SID text, matched against
    // objectSid and sIDHistory), DS_NT4_ACCOUNT_NAME ("DOMAIN\account", without letter case),
    // DS_FQDN_1779_NAME (a distinguished name). Desired formats: DS_NT4_ACCOUNT_NAME (built from the
    // NetBIOS domain name and the sAMAccountName as stored; "BUILTIN\..." for the SIDs of
    // S-1-5-32, the well-known names for the other well-known SIDs) and DS_FQDN_1779_NAME.
    // Returns 0 with one result per name, in order; a name not found, or not of the offered form,
    // gives that result's status (DS_NAME_ERROR_NOT_FOUND) with empty texts -- the call itself
    // succeeds. Other formats or flags: ERROR_INVALID_PARAMETER (87) and no results. The directory
    // unreachable: its Win32 error (ERROR_DS_SERVER_DOWN, ...) and no results.
    virtual std::uint32_t crackNames(std::uint32_t flags, std::uint32_t formatOffered,
                                     std::uint32_t formatDesired, std::span<const std::string> names,
                                     std::vector<DsNameResult>& out) = 0;
};

class Directory {
public:
    virtual ~Directory() = default;

    // DsGetDcNameW(NULL, NULL, NULL, NULL, 0): a domain controller of the machine's domain. The
    // controller is the one configured in [directory] server, else the first that answers among the
    // domain's DNS SRV records (_ldap._tcp.dc._msdcs.<dns_domain>, by priority and weight). The
    // controller must answer an LDAP read of its rootDSE within the time-out. Failures:
    // ERROR_BAD_CONFIGURATION (1610) for unusable settings (configurationError() says why),
    // ERROR_NO_SUCH_DOMAIN (1355) when no controller is configured, found or answering; `out` is
    // then left unchanged.
    virtual std::uint32_t dsGetDcName(DomainControllerInfo& out) = 0;

    // DsBindW(domainControllerName, dnsDomainName): binds to the configured or located controller as
    // the configured account, when the name is empty or names that controller (with or without the
    // leading "\\"; see getObject for what names it). Failures, with `out` empty:
    // ERROR_WRONG_TARGET_NAME (1396) when the name is another server's -- nothing is sent to it;
    // ERROR_BAD_CONFIGURATION; RPC_S_SERVER_UNAVAILABLE (1722) when the controller does not answer;
    // ERROR_LOGON_FAILURE (1326) when the account's credentials are refused; other LDAP failures as
    // win32FromLdap.
    virtual std::uint32_t dsBind(std::string_view domainControllerName, std::string_view dnsDomainName,
                                 std::unique_ptr<DsBinding>& out) = 0;

    // ADsGetObject(path, IID_IADs). Paths: "LDAP://rootDSE", "LDAP://" + distinguished name,
    // "LDAP://<GUID=" + GUID text + ">", each optionally with a server ("LDAP://host[:port]/...").
    // The account's credentials go to the configured or located controller only, so a server must
    // name that controller: by the host or address it was configured or found by, or by the DNS
    // host name its rootDSE gives (without letter case), with its port or none; when the controller
    // has not answered yet it is located first (an anonymous read of its rootDSE) to learn that
    // name. Any other server is refused with E_WRONG_TARGET_NAME before anything is sent to it,
    // whatever the path holds besides. A GUID text is 32 hexadecimal digits in the byte order of
    // objectGUID, or the dashed form with or without braces; the GUID is checked here and only its
    // normal form goes to the server, never the caller's text (parseAdsPath, ads_path.h). The
    // object is read at once; it is an AdsGroup when its objectClass holds "group", and a
    // DirectorySearch unless it is rootDSE. Failures, with `out` empty:
    //   E_ADS_BAD_PATHNAME (0x80005000)      not an LDAP path;
    //   E_WRONG_TARGET_NAME (0x80070574)     the path names another server than the controller;
    //   E_DS_INVALID_DN_SYNTAX (0x80072032)  the GUID text is not a GUID, or the server refuses the
    //                                        name's syntax;
    //   E_DS_NO_SUCH_OBJECT (0x80072030)     no such object (also one the account may not see);
    //   E_DS_SERVER_DOWN (0x8007203A)        no controller found or answering;
    //   E_LOGON_FAILURE (0x8007052E)         the account's credentials are refused;
    //   E_BAD_CONFIGURATION (0x8007064A)     unusable settings;
    //   other LDAP failures as hresultFromLdap.
    virtual HRESULT getObject(std::string_view adsPath, AdsObjectPtr& out) = 0;

    // GetNamedSecurityInfoW(objectName, SE_DS_OBJECT_ALL, securityInformation): the security
    // descriptor of the object with that distinguished name, holding the parts asked for
    // (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION = 7, and
    // SACL_SECURITY_INFORMATION when asked), read with the security-descriptor-flags control. Returns
    // 0 or a Win32 error, with `out` unchanged: ERROR_INVALID_PARAMETER (87) for an empty name;
    // ERROR_ACCESS_DENIED (5) when the account may not read the descriptor (the server then returns
    // the object without it); ERROR_DS_NO_SUCH_OBJECT (8240); ERROR_DS_SERVER_DOWN (8250);
    // ERROR_INVALID_SECURITY_DESCR (1338) for a value that does not parse.
    virtual std::uint32_t getNamedSecurityInfo(std::string_view objectName, std::uint32_t securityInformation,
                                               security::SecurityDescriptor& out) = 0;

    // The primary token of the account the program runs as (the process token): user = the
    // account's objectSid; groups, each enabled and mandatory, in this order = its tokenGroups as the
    // directory computes them (primary group and every nested group, BUILTIN groups included), then
    // Everyone (S-1-1-0) and Authenticated Users (S-1-5-11), then BUILTIN\Administrators
    // (S-1-5-32-544) when the process is a local administrator of this computer (effective user
    // root, or [directory] local_administrator = yes; "no" turns it off) -- each SID once;
    // privileges: SeChangeNotifyPrivilege enabled, and for a local administrator
    // SeSecurityPrivilege and SeTakeOwnershipPrivilege present but disabled, as in an administrator's
    // token on Windows. The account is the one the server names for the connection ("Who am I?"),
    // else the configured account, else the SASL user name. An account named "user@suffix" is the one
    // whose userPrincipalName that is; when none has it and the suffix is the domain's DNS name, the
    // one whose sAMAccountName is "user" (the implicit name the domain accepts for a bind, as a bare
    // configured account is bound). "DOMAIN\\account" and a bare name go by sAMAccountName. Failures,
    // with `out` unchanged: those of getObject; E_NONE_MAPPED when the account has no object in the
    // domain.
    virtual HRESULT runningAccountToken(security::Token& out) = 0;

    // Why the settings are unusable, empty when they are fine (or not yet read). The text names the
    // setting and the file but never holds the secret.
    virtual std::string configurationError() const = 0;
};

// The LDAP directory of a machine, configured by its machine.ini [directory] section. Never fails:
// bad settings surface as E_BAD_CONFIGURATION / ERROR_BAD_CONFIGURATION from the first operation
// (with configurationError() saying why).
std::unique_ptr<Directory> makeDirectory(const MachineConfig& config);
// The same with settings given directly (tests).
std::unique_ptr<Directory> makeDirectory(const DirectorySettings& settings);

// ADsGetObject with another interface: getObject, then queryInterface; E_NOINTERFACE when the
// object lacks it (a group interface on a user, a search on rootDSE).
template <class I>
HRESULT getObjectAs(Directory& directory, std::string_view adsPath, std::shared_ptr<I>& out) {
    out.reset();
    AdsObjectPtr object;
    HRESULT hr = directory.getObject(adsPath, object);
    if (FAILED(hr)) {
        return hr;
    }
    return queryInterface(object, out);
}

// Forwards every call to another directory; tests derive from it to change one answer.
class DirectoryWrapper : public Directory {
public:
    explicit DirectoryWrapper(Directory& target) : target_(target) {}
    std::uint32_t dsGetDcName(DomainControllerInfo& out) override { return target_.dsGetDcName(out); }
    std::uint32_t dsBind(std::string_view dc, std::string_view domain,
                         std::unique_ptr<DsBinding>& out) override {
        return target_.dsBind(dc, domain, out);
    }
    HRESULT getObject(std::string_view adsPath, AdsObjectPtr& out) override {
        return target_.getObject(adsPath, out);
    }
    std::uint32_t getNamedSecurityInfo(std::string_view objectName, std::uint32_t securityInformation,
                                       security::SecurityDescriptor& out) override {
        return target_.getNamedSecurityInfo(objectName, securityInformation, out);
    }
    HRESULT runningAccountToken(security::Token& out) override { return target_.runningAccountToken(out); }
    std::string configurationError() const override { return target_.configurationError(); }

protected:
    Directory& target_;
};

} // namespace platform::directory

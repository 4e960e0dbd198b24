#pragma once
// Internal: one LDAP connection to a domain controller, bound as the configured account, with what
// the directory objects need of it -- searches and modifications with their status mapped, the
// attribute syntaxes of the schema, and the translation between SIDs and trustee names.

#include <ldap.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory/ads.h"
#include "platform/directory/settings.h"
#include "platform/directory/status.h"

namespace platform::directory::detail {

// One entry of a search result: its name and its attributes' raw values, names as the server gave
// them (compared without letter case).
struct LdapEntry {
    std::string dn;
    std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
    const std::vector<std::string>* find(std::string_view name) const;
};

// How a value of an attribute is handed out.
enum class Syntax { Text, Octets, Int32, Int64, Boolean, SecurityDescriptor };

// A controller to talk to.
struct Endpoint {
    std::string host;
    int port = 389;
};

// The security-descriptor-flags control (LDAP_SERVER_SD_FLAGS_OID) with these flags.
class SdFlagsControl {
public:
    explicit SdFlagsControl(std::uint32_t flags);
    ~SdFlagsControl();
    SdFlagsControl(const SdFlagsControl&) = delete;
    SdFlagsControl& operator=(const SdFlagsControl&) = delete;
    LDAPControl* get() { return control_; }

private:
    LDAPControl* control_ = nullptr;
};

class LdapConnection : public TrusteeResolver, public std::enable_shared_from_this<LdapConnection> {
public:
    LdapConnection(DirectorySettings settings, Endpoint endpoint);
    ~LdapConnection() override;

    // Connects and binds unless a working connection exists. S_OK, or E_BAD_CONFIGURATION,
    // E_DS_SERVER_DOWN, E_LOGON_FAILURE, another hresultFromLdap.
    HRESULT ensure();

    // Synchronous search; returns the LDAP result code (after ensure: its failure as a negative
    // LDAP code is not possible, so ensure's HRESULT is passed through `hr`).
    HRESULT search(const std::string& base, int scope, const std::string& filter,
                   const std::vector<std::string>& attributes, std::optional<std::uint32_t> sdFlags,
                   std::vector<LdapEntry>& out);
    HRESULT modify(const std::string& dn, LDAPMod** mods, std::optional<std::uint32_t> sdFlags);
    // "Who am I?": the authorization identity ("u:DOMAIN\\user" or "dn:...").
    HRESULT whoAmI(std::string& out);
    // The account the connection was bound as: the configured account, or the SASL user name.
    std::string boundAccount() const;

    const std::string& defaultNamingContext() const { return defaultNc_; }
    const std::string& configurationNamingContext() const { return configNc_; }
    const std::string& schemaNamingContext() const { return schemaNc_; }
    const std::string& dnsHostName() const { return dnsHostName_; }
    const std::string& dnsDomain() const { return dnsDomain_; }
    // The NetBIOS domain name (settings, else the crossRef of the domain, else the first label of
    // the DNS name in upper case).
    const std::string& netbiosDomain();
    const DirectorySettings& settings() const { return settings_; }
    const Endpoint& endpoint() const { return endpoint_; }

    Syntax syntaxOf(std::string_view attribute);

    // TrusteeResolver.
    std::string nameOf(const security::Sid& sid) override;
    HRESULT sidOf(std::string_view trustee, security::Sid& out) override;

    // The account object with this SID: its sAMAccountName and DN. S_FALSE when none.
    HRESULT findBySid(const security::Sid& sid, std::string& samAccountName, std::string& dn);
    // The account object with this sAMAccountName: its SID and DN. S_FALSE when none.
    HRESULT findByAccountName(std::string_view account, security::Sid& sid, std::string& dn);
    // The account object with this userPrincipalName: its SID and DN. S_FALSE when none.
    HRESULT findByPrincipalName(std::string_view principal, security::Sid& sid, std::string& dn);

private:
    HRESULT connect();
    void drop();
    HRESULT fail(int ldapResult);
    // The first object of the default naming context that matches `filter` and has a SID.
    HRESULT findAccount(const std::string& filter, security::Sid& sid, std::string& dn);

    DirectorySettings settings_;
    Endpoint endpoint_;
    LDAP* ld_ = nullptr;
    std::string defaultNc_, configNc_, schemaNc_, dnsHostName_, dnsDomain_, netbios_;
    std::map<std::string, Syntax> syntaxes_;   // by lower-case name
    std::map<std::string, std::string> names_; // SID text -> trustee name
};

// The LDAP URL of an endpoint.
std::string ldapUrl(const Endpoint& endpoint);
// Reads the rootDSE anonymously within the time-out: whether the controller answers.
bool controllerAnswers(const Endpoint& endpoint, int timeoutSeconds, LdapEntry* rootDse);
// The DNS name of a naming context ("DC=raven,DC=test" -> "raven.test").
std::string dnsNameOfNamingContext(std::string_view dn);

// Binds the object with that DN (or the rootDSE for an empty `dn` with `rootDse`), reading it at
// once. `adsPath` is what the object reports as its path.
HRESULT bindObject(const std::shared_ptr<LdapConnection>& conn, const std::string& base, bool rootDse,
                   std::string adsPath, AdsObjectPtr& out);

// The variant of the values of an attribute as IADs::Get hands them out.
HRESULT valuesToVariant(LdapConnection& conn, std::string_view attribute,
                        const std::vector<std::string>& values, Variant& out);
// One value of an attribute (a column value of a search; security descriptors stay octets).
Variant valueToVariant(Syntax syntax, const std::string& value);

} // namespace platform::directory::detail

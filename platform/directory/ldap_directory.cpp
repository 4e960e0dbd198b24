// The directory of the machine over LDAP: locating and binding a domain controller, binding
// objects by path, name translation, security descriptors by name and the running account's token.
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/core/text.h"
#include "platform/directory/ads_path.h"
#include "platform/directory/directory.h"
#include "platform/directory/dns_srv.h"
#include "platform/directory/ldap_connection.h"

namespace platform::directory {

namespace {

using detail::Endpoint;
using detail::LdapConnection;
using detail::LdapEntry;

// The controllers named by the domain's SRV records, in order of preference.
std::vector<Endpoint> srvControllers(const std::string& dnsDomain) {
    std::vector<Endpoint> out;
    // The order of the lookup is kept, because locate tries the endpoints from the front and stops
    // at the first that answers.
    for (auto& t : lookupDomainControllers(dnsDomain)) {
        out.push_back(Endpoint{std::move(t.host), t.port});
    }
    return out;
}

// Keeps the low 16 bits of the HRESULT and drops severity and facility, which gives back the Win32
// code inside an HRESULT made from one: 0x80070057 (E_INVALIDARG) becomes 0x57, 87,
// ERROR_INVALID_PARAMETER. Codes of other facilities lose their meaning here, so dsBind maps the
// server-down case by hand before calling it.
std::uint32_t win32Of(HRESULT hr) {
    return HRESULT_CODE(hr);
}

// True for SIDs of the form S-1-5-32-x, such as S-1-5-32-544 for Administrators; a domain account
// such as S-1-5-21-...-1105 fails on its first subauthority. The size test has to come before
// front(), which is undefined on an empty list.
bool isBuiltinSid(const security::Sid& sid) {
    return sid.identifierAuthority() == security::SECURITY_NT_AUTHORITY && sid.subAuthorities().size() >= 1 &&
           sid.subAuthorities().front() == security::SECURITY_BUILTIN_DOMAIN_RID;
}

// Name translation over the controller connection that LdapDirectory hands out in dsBind. The
// connection is shared, so a binding stays usable while the directory goes on using the same
// connection.
class LdapDsBinding : public DsBinding {
public:
    explicit LdapDsBinding(std::shared_ptr<LdapConnection> conn) : conn_(std::move(conn)) {}

    // Translates the names one by one through crackOne, one result per name in the order given. A
    // name that cannot be found is not an error of the call: its entry keeps the status a new
    // DsNameResult starts with, and the return value is still 0. A failure of the directory itself
    // ends the call at once and leaves out empty.
    std::uint32_t crackNames(std::uint32_t flags, std::uint32_t formatOffered, std::uint32_t formatDesired,
                             std::span<const std::string> names, std::vector<DsNameResult>& out) override {
        out.clear();
        // No flags are supported. SIDs, DOMAIN\account names and distinguished names are taken as
        // input, and the last two as output; a SID can be offered but not asked for.
        if (flags != DS_NAME_NO_FLAGS ||
            (formatOffered != DS_SID_OR_SID_HISTORY_NAME && formatOffered != DS_NT4_ACCOUNT_NAME &&
             formatOffered != DS_FQDN_1779_NAME) ||
            (formatDesired != DS_NT4_ACCOUNT_NAME && formatDesired != DS_FQDN_1779_NAME)) {
            return ERROR_INVALID_PARAMETER;
        }
        HRESULT hr = conn_->ensure();
        if (FAILED(hr)) {
            return win32Of(hr);
        }
        // Results are gathered in a local list and moved to out at the end, so a failure halfway
        // does not hand the caller a partial list that no longer lines up with names.
        std::vector<DsNameResult> results;
        for (const auto& name : names) {
            DsNameResult r;
            hr = crackOne(name, formatOffered, formatDesired, r);
            if (FAILED(hr)) {
                return win32Of(hr);
            }
            results.push_back(std::move(r));
        }
        out = std::move(results);
        return 0;
    }

private:
    // Each of the three input formats fills sid, account and dn, and the tail turns them into the
    // wanted format. Here hr has three meanings: S_OK is found, S_FALSE is not found, and a
    // failure is a directory error. Not found leaves as S_OK with r untouched, so crackNames goes
    // on to the next name.
    HRESULT crackOne(const std::string& name, std::uint32_t offered, std::uint32_t desired, DsNameResult& r) {
        security::Sid sid;
        std::string account, dn;
        HRESULT hr = S_FALSE;
        if (offered == DS_SID_OR_SID_HISTORY_NAME) {
            if (FAILED(security::Sid::fromString(name, sid))) {
                return S_OK; // not found
            }
            // Well-known SIDs outside the BUILTIN domain, Everyone for example, are answered from
            // the fixed names without a search. They have no distinguished name to give, so a
            // request for one ends as not found. BUILTIN SIDs go on to findBySid, and their domain
            // part is added at the end.
            if (auto known = wellKnownTrusteeName(sid); !known.empty() && !isBuiltinSid(sid)) {
                if (desired == DS_NT4_ACCOUNT_NAME) {
                    r.status = DS_NAME_NO_ERROR;
                    r.name = std::string(known);
                }
                return S_OK;
            }
            hr = conn_->findBySid(sid, account, dn);
        } else if (offered == DS_NT4_ACCOUNT_NAME) {
            std::size_t slash = name.find('\\');
            if (slash == std::string::npos) {
                return S_OK;
            }
            std::string domain = name.substr(0, slash);
            account = name.substr(slash + 1);
            // One domain is served, so a name with another prefix is not found rather than looked
            // up by its account part alone. With the NetBIOS domain CORP, "corp\alice" and
            // "BUILTIN\Administrators" pass, and "OTHER\alice" stops here.
            if (!equalsNoCase(domain, conn_->netbiosDomain()) && !equalsNoCase(domain, "BUILTIN")) {
                return S_OK;
            }
            hr = conn_->findByAccountName(account, sid, dn);
            if (hr == S_OK) {
                std::string stored;
                std::string ignored;
                // Reads the account name back by SID so that the answer carries the directory's
                // own spelling: "CORP\ALICE" can come back as "CORP\Alice". The result code is not
                // needed, since an empty stored name leaves the caller's spelling in place.
                conn_->findBySid(sid, stored, ignored);
                if (!stored.empty()) {
                    account = stored;
                }
            }
        } else {
            std::vector<LdapEntry> entries;
            hr = conn_->search(name, LDAP_SCOPE_BASE, "(objectClass=*)", {"sAMAccountName", "objectSid"},
                               std::nullopt, entries);
            // A missing object or a malformed DN says something about this one name, so it counts
            // as not found. Other failures concern the connection or the server and end the whole
            // crackNames call.
            if (hr == E_DS_NO_SUCH_OBJECT || hr == E_DS_INVALID_DN_SYNTAX) {
                return S_OK;
            }
            if (FAILED(hr)) {
                return hr;
            }
            hr = S_FALSE;
            if (!entries.empty()) {
                dn = entries.front().dn;
                auto* sam = entries.front().find("sAMAccountName");
                auto* sidValue = entries.front().find("objectSid");
                // An NT4 name needs both the account name and the SID, the latter to choose
                // between BUILTIN and the domain as prefix. An entry lacking either, such as an
                // organizational unit, can still be answered when the distinguished name is
                // wanted.
                if (sam && !sam->empty() && sidValue && !sidValue->empty()) {
                    account = sam->front();
                    std::vector<std::uint8_t> bytes(sidValue->front().begin(), sidValue->front().end());
                    if (SUCCEEDED(security::Sid::fromBytes(bytes, sid))) {
                        hr = S_OK;
                    }
                } else if (desired == DS_FQDN_1779_NAME) {
                    hr = S_OK;
                }
            }
        }
        if (FAILED(hr)) {
            return hr;
        }
        if (hr != S_OK) {
            return S_OK; // not found
        }
        r.status = DS_NAME_NO_ERROR;
        r.domain = conn_->dnsDomain();
        if (desired == DS_FQDN_1779_NAME) {
            r.name = dn;
        } else {
            // The prefix follows the SID and not what the caller typed: S-1-5-32-544 gives
            // "BUILTIN\Administrators" even if the name was offered with the domain's prefix.
            r.name = (isBuiltinSid(sid) ? std::string("BUILTIN") : conn_->netbiosDomain()) + "\\" + account;
        }
        return S_OK;
    }

    std::shared_ptr<LdapConnection> conn_;
};

// Holds one controller and one connection for its lifetime. located_ and locatedName_ record which
// controller answered, connection_ is created on first need by defaultConnection, and the other
// operations go through it or through controllerConnection. A non-empty settings_.error makes the
// operations fail before they reach the network.
class LdapDirectory : public Directory {
public:
    explicit LdapDirectory(DirectorySettings settings) : settings_(std::move(settings)) {}

    // Probes for a controller anew on each call and records the one that answers, so a later first
    // connection goes to it. A connection that exists already is kept, because defaultConnection
    // looks at located_ only while connection_ is null.
    std::uint32_t dsGetDcName(DomainControllerInfo& out) override {
        if (!settings_.error.empty()) {
            return ERROR_BAD_CONFIGURATION;
        }
        Endpoint endpoint;
        LdapEntry rootDse;
        if (!locate(endpoint, &rootDse)) {
            return ERROR_NO_SUCH_DOMAIN;
        }
        remember(endpoint, rootDse);
        auto first = [&](const char* name) -> std::string {
            auto* v = rootDse.find(name);
            return v && !v->empty() ? v->front() : std::string();
        };
        DomainControllerInfo info;
        std::string hostName = first("dnsHostName");
        // Both names carry the two leading backslashes of the Windows convention, which dsBind
        // strips again, so this value can be passed straight to it. The name the controller gives
        // for itself is preferred; the address is the host that was actually contacted.
        info.domainControllerName = "\\\\" + (hostName.empty() ? endpoint.host : hostName);
        info.domainControllerAddress = "\\\\" + endpoint.host;
        // Without a configured domain the name is derived from the default naming context, for
        // instance DC=corp,DC=example to corp.example. The forest falls back to the domain name
        // when the rootDSE has no root domain context.
        info.domainName = settings_.dnsDomain.empty()
                              ? detail::dnsNameOfNamingContext(first("defaultNamingContext"))
                              : settings_.dnsDomain;
        std::string forest = detail::dnsNameOfNamingContext(first("rootDomainNamingContext"));
        info.dnsForestName = forest.empty() ? info.domainName : forest;
        info.flags = DS_DS_FLAG | DS_LDAP_FLAG | DS_WRITABLE_FLAG;
        out = std::move(info);
        return 0;
    }

    // An empty name means the controller in use. Port 0 is passed on because a controller name
    // carries no port, and namesController then accepts whichever port the controller has. The
    // second argument is not used: the connection binds with the account from the settings.
    std::uint32_t dsBind(std::string_view domainControllerName, std::string_view,
                         std::unique_ptr<DsBinding>& out) override {
        out.reset();
        if (!settings_.error.empty()) {
            return ERROR_BAD_CONFIGURATION;
        }
        std::string_view name = domainControllerName;
        while (name.starts_with('\\')) {
            name.remove_prefix(1);
        }
        std::shared_ptr<LdapConnection> conn;
        HRESULT hr = controllerConnection(name, 0, conn);
        if (FAILED(hr)) {
            // A server that is down is reported as the RPC error callers of the Windows function
            // expect, and must be tested before win32Of reduces the code to its low 16 bits.
            return hr == E_DS_SERVER_DOWN ? RPC_S_SERVER_UNAVAILABLE : win32Of(hr);
        }
        out = std::make_unique<LdapDsBinding>(std::move(conn));
        return 0;
    }

    // The path's server is checked by controllerConnection before anything is read, so a path
    // naming a foreign server fails without a search. The path text is handed on unchanged, so the
    // object reports the path it was asked for by.
    HRESULT getObject(std::string_view adsPath, AdsObjectPtr& out) override {
        out.reset();
        AdsPath path;
        HRESULT hr = parseAdsPath(adsPath, path);
        if (FAILED(hr)) {
            return hr;
        }
        std::shared_ptr<LdapConnection> conn;
        hr = controllerConnection(path.server, path.port, conn);
        if (FAILED(hr)) {
            return hr;
        }
        std::string base;
        switch (path.kind) {
        case AdsPath::Kind::RootDse:
            return detail::bindObject(conn, "", true, std::string(adsPath), out);
        case AdsPath::Kind::Guid:
            // The angle-bracket form is accepted by Active Directory as a search base in place of
            // a DN. The bound object replaces it with the entry's real DN once that has been read.
            base = "<GUID=" + guidBindingText(path.guid) + ">";
            break;
        case AdsPath::Kind::DistinguishedName:
            base = path.dn;
            break;
        }
        return detail::bindObject(conn, base, false, std::string(adsPath), out);
    }

    std::uint32_t getNamedSecurityInfo(std::string_view objectName, std::uint32_t securityInformation,
                                       security::SecurityDescriptor& out) override {
        if (objectName.empty()) {
            return ERROR_INVALID_PARAMETER;
        }
        std::shared_ptr<LdapConnection> conn;
        HRESULT hr = defaultConnection(conn);
        if (FAILED(hr)) {
            return win32Of(hr);
        }
        // The low four bits are owner (1), group (2), DACL (4) and SACL (8). Higher bits, such as
        // the protected and unprotected flags, do not select a part to read and are masked off
        // before the value goes to the server as the descriptor flags of the search.
        std::uint32_t parts = securityInformation & 0xF;
        std::vector<LdapEntry> entries;
        hr = conn->search(std::string(objectName), LDAP_SCOPE_BASE, "(objectClass=*)",
                          {"nTSecurityDescriptor"}, parts, entries);
        if (FAILED(hr)) {
            return win32Of(hr);
        }
        if (entries.empty()) {
            return ERROR_DS_NO_SUCH_OBJECT;
        }
        auto* values = entries.front().find("nTSecurityDescriptor");
        if (!values || values->empty()) {
            // The entry was found but came without its descriptor. A directory server leaves out
            // attributes the caller may not read instead of failing the search, so the absence is
            // reported as denied access.
            return ERROR_ACCESS_DENIED;
        }
        std::vector<std::uint8_t> bytes(values->front().begin(), values->front().end());
        security::SecurityDescriptor sd;
        if (FAILED(security::SecurityDescriptor::parse(bytes, sd))) {
            return ERROR_INVALID_SECURITY_DESCR;
        }
        // Cuts the descriptor down to the parts asked for, in case the server sent more. For the
        // two ACLs the present bit has to be cleared along with the pointer: a DACL marked present
        // but null means unrestricted access, whereas a cleared bit says there is none in this
        // descriptor.
        if (!(parts & security::OWNER_SECURITY_INFORMATION)) {
            sd.owner.reset();
        }
        if (!(parts & security::GROUP_SECURITY_INFORMATION)) {
            sd.group.reset();
        }
        if (!(parts & security::SACL_SECURITY_INFORMATION)) {
            sd.sacl.reset();
            sd.control &= static_cast<std::uint16_t>(~security::SE_SACL_PRESENT);
        }
        if (!(parts & security::DACL_SECURITY_INFORMATION)) {
            sd.dacl.reset();
            sd.control &= static_cast<std::uint16_t>(~security::SE_DACL_PRESENT);
        }
        out = std::move(sd);
        return 0;
    }

    // Builds the token in three steps: find out who the connection is bound as, turn that identity
    // into a DN, and read the account's SID and expanded groups from it. An account that cannot be
    // found, or has no readable SID, gives E_NONE_MAPPED. out is written at the very end.
    HRESULT runningAccountToken(security::Token& out) override {
        std::shared_ptr<LdapConnection> conn;
        HRESULT hr = defaultConnection(conn);
        if (FAILED(hr)) {
            return hr;
        }
        // The account the server says the connection is bound as; servers without the "Who am I?"
        // operation (Samba) leave the configured account or the SASL user name.
        std::string identity;
        hr = conn->whoAmI(identity);
        if (hr == E_DS_SERVER_DOWN || hr == E_BAD_CONFIGURATION) {
            return hr;
        }
        if (FAILED(hr) || identity.empty()) {
            identity = conn->boundAccount();
        }
        std::string dn;
        // An identity comes as "dn:" plus a DN, as "u:" plus a user name, or as plain text from
        // the settings. An equals sign in plain text marks a DN, which needs no lookup;
        // "u:CORP\alice" goes to findRunningAccount as "CORP\alice".
        if (identity.starts_with("dn:")) {
            dn = identity.substr(3);
        } else if (identity.find('=') != std::string::npos) {
            dn = identity;
        } else {
            std::string account = identity.starts_with("u:") ? identity.substr(2) : identity;
            hr = findRunningAccount(*conn, account, dn);
            if (FAILED(hr)) {
                return hr;
            }
        }
        std::vector<LdapEntry> entries;
        // tokenGroups is computed by the server, nested groups included, and is given out for base
        // scope searches alone. That is why the DN had to be settled first.
        hr = conn->search(dn, LDAP_SCOPE_BASE, "(objectClass=*)", {"objectSid", "tokenGroups"}, std::nullopt,
                          entries);
        if (hr == E_DS_NO_SUCH_OBJECT) {
            return E_NONE_MAPPED;
        }
        if (FAILED(hr)) {
            return hr;
        }
        auto* sidValues = entries.empty() ? nullptr : entries.front().find("objectSid");
        if (!sidValues || sidValues->empty()) {
            return E_NONE_MAPPED;
        }
        security::Sid user;
        std::vector<std::uint8_t> bytes(sidValues->front().begin(), sidValues->front().end());
        if (FAILED(security::Sid::fromBytes(bytes, user))) {
            return E_NONE_MAPPED;
        }
        std::vector<security::Sid> groups;
        auto addGroup = [&groups, &user](security::Sid sid) {
            // Keeps the user's own SID out of the groups and drops duplicates, so the well-known
            // groups added below do not appear twice when the server listed them already.
            if (sid != user && std::find(groups.begin(), groups.end(), sid) == groups.end()) {
                groups.push_back(std::move(sid));
            }
        };
        if (auto* tokenGroups = entries.front().find("tokenGroups")) {
            for (const auto& raw : *tokenGroups) {
                security::Sid sid;
                std::vector<std::uint8_t> b(raw.begin(), raw.end());
                if (SUCCEEDED(security::Sid::fromBytes(b, sid))) {
                    addGroup(std::move(sid));
                }
            }
        }
        addGroup(security::wellknown::everyone());
        addGroup(security::wellknown::authenticatedUsers());
        // The setting wins when present, in either direction; otherwise running as root counts as
        // being a local administrator. The answer decides both the Administrators group and the
        // two extra privileges.
        bool admin = settings_.localAdministrator.value_or(::geteuid() == 0);
        if (admin) {
            addGroup(security::wellknown::builtinAdministrators());
        }
        security::Token token = security::Token::forAccount(user, groups);
        token.privileges.push_back(
            {std::string(security::SE_CHANGE_NOTIFY_NAME),
             security::SE_PRIVILEGE_ENABLED | security::SE_PRIVILEGE_ENABLED_BY_DEFAULT});
        if (admin) {
            // Attribute 0 means held but not enabled, so a caller has to enable these two before
            // they take effect, unlike the change-notify privilege above.
            token.privileges.push_back({std::string(security::SE_SECURITY_NAME), 0});
            token.privileges.push_back({std::string(security::SE_TAKE_OWNERSHIP_NAME), 0});
        }
        out = std::move(token);
        return S_OK;
    }

    std::string configurationError() const override { return settings_.error; }

private:
    // The controller: the configured one, else the first of the SRV records that answers.
    bool locate(Endpoint& out, LdapEntry* rootDse) {
        std::vector<Endpoint> candidates;
        if (!settings_.serverHost.empty()) {
            candidates.push_back(Endpoint{settings_.serverHost, settings_.serverPort});
        } else {
            candidates = srvControllers(settings_.dnsDomain);
        }
        for (const auto& c : candidates) {
            if (detail::controllerAnswers(c, settings_.timeoutSeconds, rootDse)) {
                out = c;
                return true;
            }
        }
        return false;
    }

    // Keeps the controller that answered, and the DNS host name its rootDSE gives.
    void remember(const Endpoint& endpoint, const LdapEntry& rootDse) {
        located_ = endpoint;
        auto* name = rootDse.find("dnsHostName");
        locatedName_ = name && !name->empty() ? name->front() : std::string();
    }

    // Whether a server of a path or binding (host or address, IPv6 in brackets or not; port 0 for
    // none) names the controller in use, as far as it is known yet: its configured or located host
    // or address, or the DNS host name it gave.
    bool namesController(std::string_view host, int port) const {
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        auto names = [&](const Endpoint& endpoint, std::string_view dnsHostName) {
            return (port == 0 || port == endpoint.port) &&
                   (equalsNoCase(host, endpoint.host) ||
                    (!dnsHostName.empty() && equalsNoCase(host, dnsHostName)));
        };
        if (located_ && names(*located_, locatedName_)) {
            // The located controller, the open connection and the configured host are tried in
            // turn, because each may know a name the others lack.
            return true;
        }
        if (connection_ && names(connection_->endpoint(), connection_->dnsHostName())) {
            return true;
        }
        return !settings_.serverHost.empty() &&
               names(Endpoint{settings_.serverHost, settings_.serverPort}, "");
    }

    // The connection for a server named by a path or binding (empty: the controller in use). The
    // account's credentials go to the controller only: a server that is not the controller is
    // refused with E_WRONG_TARGET_NAME, and no connection to it is ever opened. A name the
    // controller may have but has not yet given is checked after locating the controller, which
    // reads only its rootDSE, anonymously.
    HRESULT controllerConnection(std::string_view server, int port, std::shared_ptr<LdapConnection>& out) {
        if (!settings_.error.empty()) {
            return E_BAD_CONFIGURATION;
        }
        if (!server.empty() && !namesController(server, port)) {
            bool nameKnown =
                (located_ && !locatedName_.empty()) || (connection_ && !connection_->dnsHostName().empty());
            Endpoint endpoint;
            LdapEntry rootDse;
            if (nameKnown || !locate(endpoint, &rootDse)) {
                return E_WRONG_TARGET_NAME;
            }
            remember(endpoint, rootDse);
            if (!namesController(server, port)) {
                return E_WRONG_TARGET_NAME;
            }
        }
        return defaultConnection(out);
    }

    // The directory object of the running account, by the name it is known by (see
    // runningAccountToken): S_OK with its DN, E_NONE_MAPPED, or the failure of the search.
    HRESULT findRunningAccount(LdapConnection& conn, std::string account, std::string& dn) {
        security::Sid ignored;
        HRESULT hr = S_FALSE;
        if (auto slash = account.find('\\'); slash != std::string::npos) {
            account = account.substr(slash + 1);
        } else if (auto at = account.find('@'); at != std::string::npos) {
            hr = conn.findByPrincipalName(account, ignored, dn);
            if (hr != S_FALSE) {
                return hr;
            }
            std::string_view suffix = std::string_view(account).substr(at + 1);
            if (!equalsNoCase(suffix, conn.dnsDomain())) {
                return E_NONE_MAPPED;
            }
            // Must follow the comparison above, since suffix is a view into account.
            account.resize(at);
        }
        if (account.empty()) {
            return E_NONE_MAPPED;
        }
        hr = conn.findByAccountName(account, ignored, dn);
        return hr == S_FALSE ? E_NONE_MAPPED : hr;
    }

    // Creates the connection once, choosing the endpoint from the located controller, then the
    // configured host, then a search through the SRV records. The object is kept even when ensure
    // fails, so a later call tries the same endpoint again. out is set on success only.
    HRESULT defaultConnection(std::shared_ptr<LdapConnection>& out) {
        if (!settings_.error.empty()) {
            return E_BAD_CONFIGURATION;
        }
        if (!connection_) {
            Endpoint endpoint;
            if (located_) {
                endpoint = *located_;
            } else if (!settings_.serverHost.empty()) {
                endpoint = Endpoint{settings_.serverHost, settings_.serverPort};
            } else if (LdapEntry rootDse; locate(endpoint, &rootDse)) {
                remember(endpoint, rootDse);
            } else {
                return E_DS_SERVER_DOWN;
            }
            connection_ = std::make_shared<LdapConnection>(settings_, endpoint);
        }
        HRESULT hr = connection_->ensure();
        if (hr == E_BAD_CONFIGURATION) {
            // Takes over the connection's configuration error, so later calls stop at the first
            // check and configurationError can report the text.
            settings_.error = connection_->settings().error;
        }
        if (FAILED(hr)) {
            return hr;
        }
        out = connection_;
        return S_OK;
    }

    DirectorySettings settings_;
    // Empty until a controller has answered a probe; a connection made straight from the
    // configured host leaves it empty.
    std::optional<Endpoint> located_;
    std::string locatedName_;
    std::shared_ptr<LdapConnection> connection_;
};

} // namespace

// A configuration error does not surface here: the directory is created regardless, and its
// operations and configurationError report what settings.error holds.
std::unique_ptr<Directory> makeDirectory(const MachineConfig& config) {
    return std::make_unique<LdapDirectory>(DirectorySettings::load(config));
}

std::unique_ptr<Directory> makeDirectory(const DirectorySettings& settings) {
    return std::make_unique<LdapDirectory>(settings);
}

} // namespace platform::directory

#include "platform/directory/ldap_connection.h"
#include "platform/core/text.h"

#include <lber.h>
#include <strings.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "platform/directory/ads_path.h"

namespace platform::directory::detail {

namespace {

// A controller that closes the connection must not end the program: libldap writes to the socket
// without MSG_NOSIGNAL, so SIGPIPE is blocked on this thread for the call and a pending one taken
// away afterwards (the write then fails with EPIPE and the call with LDAP_SERVER_DOWN).
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeGuard() {
        if (!alreadyPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec zero{};
                sigtimedwait(&pipe_, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool alreadyPending_ = false;
};

struct MessageDeleter {
    void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using Message = std::unique_ptr<LDAPMessage, MessageDeleter>;

timeval seconds(int s) {
    timeval tv{};
    tv.tv_sec = s;
    return tv;
}

void applyOptions(LDAP* ld, int timeoutSeconds) {
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    timeval tv = seconds(timeoutSeconds);
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
}

// Collects the entries of a search result.
void collect(LDAP* ld, LDAPMessage* result, std::vector<LdapEntry>& out) {
    for (LDAPMessage* e = ldap_first_entry(ld, result); e; e = ldap_next_entry(ld, e)) {
        LdapEntry entry;
        if (char* dn = ldap_get_dn(ld, e)) {
            entry.dn = dn;
            ldap_memfree(dn);
        }
        BerElement* ber = nullptr;
        for (char* a = ldap_first_attribute(ld, e, &ber); a; a = ldap_next_attribute(ld, e, ber)) {
            std::vector<std::string> values;
            if (berval** vals = ldap_get_values_len(ld, e, a)) {
                for (berval** v = vals; *v; ++v) {
                    values.emplace_back((*v)->bv_val, (*v)->bv_len);
                }
                ldap_value_free_len(vals);
            }
            entry.attributes.emplace_back(a, std::move(values));
            ldap_memfree(a);
        }
        if (ber) {
            ber_free(ber, 0);
        }
        out.push_back(std::move(entry));
    }
}

// Cyrus SASL's sasl_interact_t (its header is not needed for anything else).
struct SaslInteract {
    unsigned long id;
    const char* challenge;
    const char* prompt;
    const char* defresult;
    const void* result;
    unsigned len;
};
constexpr unsigned long kSaslListEnd = 0;

int saslInteract(LDAP*, unsigned, void*, void* in) {
    // GSSAPI needs no answers; give every prompt its default.
    for (auto* interact = static_cast<SaslInteract*>(in); interact->id != kSaslListEnd; ++interact) {
        interact->result = interact->defresult ? interact->defresult : "";
        interact->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(interact->result)));
    }
    return LDAP_SUCCESS;
}

} // namespace

const std::vector<std::string>* LdapEntry::find(std::string_view name) const {
    for (const auto& [n, values] : attributes) {
        if (equalsNoCase(n, name)) {
            return &values;
        }
    }
    return nullptr;
}

std::string ldapUrl(const Endpoint& endpoint) {
    std::string host = endpoint.host;
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    return "ldap://" + host + ":" + std::to_string(endpoint.port);
}

std::string dnsNameOfNamingContext(std::string_view dn) {
    std::string out;
    std::size_t pos = 0;
    while (pos < dn.size()) {
        std::size_t comma = dn.find(',', pos);
        std::string_view rdn =
            dn.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        if (rdn.size() > 3 && equalsNoCase(rdn.substr(0, 3), "DC=")) {
            if (!out.empty()) {
                out += '.';
            }
            out += toLower(rdn.substr(3));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        pos = comma + 1;
    }
    return out;
}

bool controllerAnswers(const Endpoint& endpoint, int timeoutSeconds, LdapEntry* rootDse) {
    SigpipeGuard guard;
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, ldapUrl(endpoint).c_str()) != LDAP_SUCCESS) {
        return false;
    }
    applyOptions(ld, timeoutSeconds);
    const char* attrs[] = {"dnsHostName", "defaultNamingContext", "rootDomainNamingContext", nullptr};
    LDAPMessage* res = nullptr;
    timeval tv = seconds(timeoutSeconds);
    int rc = ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char**>(attrs), 0,
                               nullptr, nullptr, &tv, 0, &res);
    bool ok = rc == LDAP_SUCCESS;
    if (ok && rootDse) {
        std::vector<LdapEntry> entries;
        collect(ld, res, entries);
        if (!entries.empty()) {
            *rootDse = std::move(entries.front());
        }
    }
    if (res) {
        ldap_msgfree(res);
    }
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return ok;
}

SdFlagsControl::SdFlagsControl(std::uint32_t flags) {
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    if (!ber) {
        return;
    }
    berval value{};
    if (ber_printf(ber, "{i}", static_cast<ber_int_t>(flags)) != -1 && ber_flatten2(ber, &value, 0) == 0) {
        ldap_control_create("1.2.840.113556.1.4.801", 1, &value, 1, &control_);
    }
    ber_free(ber, 1);
}

SdFlagsControl::~SdFlagsControl() {
    if (control_) {
        ldap_control_free(control_);
    }
}

LdapConnection::LdapConnection(DirectorySettings settings, Endpoint endpoint)
    : settings_(std::move(settings)), endpoint_(std::move(endpoint)) {}

LdapConnection::~LdapConnection() {
    drop();
}

void LdapConnection::drop() {
    if (ld_) {
        SigpipeGuard guard;
        ldap_unbind_ext_s(ld_, nullptr, nullptr);
        ld_ = nullptr;
    }
}

HRESULT LdapConnection::fail(int ldapResult) {
    if (ldapResult == LDAP_SERVER_DOWN || ldapResult == LDAP_CONNECT_ERROR || ldapResult == LDAP_TIMEOUT) {
        drop(); // opened afresh at the next call
    }
    return hresultFromLdap(ldapResult);
}

HRESULT LdapConnection::ensure() {
    SigpipeGuard guard;
    if (!settings_.error.empty()) {
        return E_BAD_CONFIGURATION;
    }
    if (ld_) {
        return S_OK;
    }
    return connect();
}

HRESULT LdapConnection::connect() {
    if (ldap_initialize(&ld_, ldapUrl(endpoint_).c_str()) != LDAP_SUCCESS) {
        ld_ = nullptr;
        return E_DS_SERVER_DOWN;
    }
    applyOptions(ld_, settings_.timeoutSeconds);
    int rc = LDAP_SUCCESS;
    if (settings_.startTls) {
        if (!settings_.tlsCaFile.empty()) {
            ldap_set_option(ld_, LDAP_OPT_X_TLS_CACERTFILE, settings_.tlsCaFile.c_str());
            int hard = LDAP_OPT_X_TLS_HARD;
            ldap_set_option(ld_, LDAP_OPT_X_TLS_REQUIRE_CERT, &hard);
            int newCtx = 0;
            ldap_set_option(ld_, LDAP_OPT_X_TLS_NEWCTX, &newCtx);
        }
        rc = ldap_start_tls_s(ld_, nullptr, nullptr);
        if (rc != LDAP_SUCCESS) {
            HRESULT hr =
                rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR ? E_DS_SERVER_DOWN : hresultFromLdap(rc);
            drop();
            return hr;
        }
    }
    if (!settings_.saslMechanism.empty()) {
        // The service principal is ldap/<the controller's name as configured or located>, as a
        // Windows client names it, not the name a reverse look-up of its address gives.
        ldap_set_option(ld_, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
        rc = ldap_sasl_interactive_bind_s(ld_, nullptr, settings_.saslMechanism.c_str(), nullptr, nullptr,
                                          LDAP_SASL_QUIET, saslInteract, nullptr);
    } else if (!settings_.account.empty()) {
        std::string who = settings_.account;
        if (who.find_first_of("@\\=") == std::string::npos && !settings_.dnsDomain.empty()) {
            who += "@" + settings_.dnsDomain;
        }
        std::string secret, error;
        if (!readSecret(settings_.secretFile, secret, error)) {
            settings_.error = error;
            drop();
            return E_BAD_CONFIGURATION;
        }
        berval cred{};
        cred.bv_val = secret.data();
        cred.bv_len = secret.size();
        rc = ldap_sasl_bind_s(ld_, who.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
        explicit_bzero(secret.data(), secret.size());
    } else {
        rc = LDAP_SUCCESS; // anonymous
    }
    if (rc != LDAP_SUCCESS) {
        HRESULT hr =
            rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR ? E_DS_SERVER_DOWN : hresultFromLdap(rc);
        drop();
        return hr;
    }
    // The naming contexts of the controller.
    std::vector<LdapEntry> entries;
    const char* attrs[] = {"defaultNamingContext", "configurationNamingContext", "schemaNamingContext",
                           "dnsHostName", nullptr};
    LDAPMessage* res = nullptr;
    timeval tv = seconds(settings_.timeoutSeconds);
    rc = ldap_search_ext_s(ld_, "", LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char**>(attrs), 0, nullptr,
                           nullptr, &tv, 0, &res);
    if (rc == LDAP_SUCCESS) {
        collect(ld_, res, entries);
    }
    if (res) {
        ldap_msgfree(res);
    }
    if (rc != LDAP_SUCCESS) {
        drop();
        return hresultFromLdap(rc);
    }
    auto first = [&](const char* name) -> std::string {
        if (entries.empty()) {
            return {};
        }
        auto* v = entries.front().find(name);
        return v && !v->empty() ? v->front() : std::string();
    };
    defaultNc_ = first("defaultNamingContext");
    configNc_ = first("configurationNamingContext");
    schemaNc_ = first("schemaNamingContext");
    dnsHostName_ = first("dnsHostName");
    dnsDomain_ = settings_.dnsDomain.empty() ? dnsNameOfNamingContext(defaultNc_) : settings_.dnsDomain;
    return S_OK;
}

HRESULT LdapConnection::search(const std::string& base, int scope, const std::string& filter,
                               const std::vector<std::string>& attributes,
                               std::optional<std::uint32_t> sdFlags, std::vector<LdapEntry>& out) {
    HRESULT hr = ensure();
    if (FAILED(hr)) {
        return hr;
    }
    SigpipeGuard guard;
    std::vector<char*> attrs;
    for (const auto& a : attributes) {
        attrs.push_back(const_cast<char*>(a.c_str()));
    }
    attrs.push_back(nullptr);
    std::optional<SdFlagsControl> control;
    LDAPControl* controls[2] = {nullptr, nullptr};
    if (sdFlags) {
        control.emplace(*sdFlags);
        controls[0] = control->get();
    }
    LDAPMessage* raw = nullptr;
    timeval tv = seconds(settings_.timeoutSeconds);
    int rc = ldap_search_ext_s(ld_, base.c_str(), scope, filter.c_str(),
                               attributes.empty() ? nullptr : attrs.data(), 0,
                               controls[0] ? controls : nullptr, nullptr, &tv, 0, &raw);
    Message res(raw);
    if (rc != LDAP_SUCCESS) {
        if (rc == LDAP_FILTER_ERROR) {
            return E_ADS_INVALID_FILTER;
        }
        return fail(rc);
    }
    out.clear();
    collect(ld_, res.get(), out);
    return S_OK;
}

HRESULT LdapConnection::modify(const std::string& dn, LDAPMod** mods, std::optional<std::uint32_t> sdFlags) {
    HRESULT hr = ensure();
    if (FAILED(hr)) {
        return hr;
    }
    SigpipeGuard guard;
    std::optional<SdFlagsControl> control;
    LDAPControl* controls[2] = {nullptr, nullptr};
    if (sdFlags) {
        control.emplace(*sdFlags);
        controls[0] = control->get();
    }
    int rc = ldap_modify_ext_s(ld_, dn.c_str(), mods, controls[0] ? controls : nullptr, nullptr);
    return rc == LDAP_SUCCESS ? S_OK : fail(rc);
}

HRESULT LdapConnection::whoAmI(std::string& out) {
    HRESULT hr = ensure();
    if (FAILED(hr)) {
        return hr;
    }
    SigpipeGuard guard;
    berval* id = nullptr;
    int rc = ldap_whoami_s(ld_, &id, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
        return fail(rc);
    }
    out = id ? std::string(id->bv_val, id->bv_len) : std::string();
    if (id) {
        ber_bvfree(id);
    }
    return S_OK;
}

std::string LdapConnection::boundAccount() const {
    if (!settings_.account.empty() || !ld_) {
        return settings_.account;
    }
    char* user = nullptr;
    std::string out;
    if (ldap_get_option(ld_, LDAP_OPT_X_SASL_USERNAME, &user) == LDAP_OPT_SUCCESS && user) {
        out = user;
        ldap_memfree(user);
    }
    return out;
}

const std::string& LdapConnection::netbiosDomain() {
    if (!netbios_.empty()) {
        return netbios_;
    }
    if (!settings_.netbiosDomain.empty()) {
        return netbios_ = settings_.netbiosDomain;
    }
    if (SUCCEEDED(ensure()) && !configNc_.empty()) {
        std::vector<LdapEntry> entries;
        std::string filter = "(&(objectClass=crossRef)(nCName=" + escapeFilterValue(defaultNc_) + "))";
        if (SUCCEEDED(search("CN=Partitions," + configNc_, LDAP_SCOPE_ONELEVEL, filter, {"nETBIOSName"},
                             std::nullopt, entries)) &&
            !entries.empty()) {
            if (auto* v = entries.front().find("nETBIOSName"); v && !v->empty()) {
                netbios_ = v->front();
            }
        }
    }
    if (netbios_.empty()) {
        std::string first = dnsDomain_.empty() ? settings_.dnsDomain : dnsDomain_;
        first = first.substr(0, first.find('.'));
        for (char& c : first) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return netbios_ = first;
    }
    return netbios_;
}

Syntax LdapConnection::syntaxOf(std::string_view attribute) {
    std::string key = toLower(attribute);
    static const std::map<std::string, Syntax> kKnown = {
        {"objectguid", Syntax::Octets},
        {"objectsid", Syntax::Octets},
        {"tokengroups", Syntax::Octets},
        {"sidhistory", Syntax::Octets},
        {"ntsecuritydescriptor", Syntax::SecurityDescriptor},
        {"distinguishedname", Syntax::Text},
        {"objectclass", Syntax::Text},
        {"member", Syntax::Text},
        {"memberof", Syntax::Text},
        {"samaccountname", Syntax::Text},
        {"rightsguid", Syntax::Text},
        {"cn", Syntax::Text},
        {"name", Syntax::Text},
    };
    if (auto it = kKnown.find(key); it != kKnown.end()) {
        return it->second;
    }
    if (auto it = syntaxes_.find(key); it != syntaxes_.end()) {
        return it->second;
    }
    Syntax syntax = Syntax::Text;
    std::vector<LdapEntry> entries;
    if (!schemaNc_.empty() &&
        SUCCEEDED(
            search(schemaNc_, LDAP_SCOPE_ONELEVEL,
                   "(&(objectClass=attributeSchema)(lDAPDisplayName=" + escapeFilterValue(attribute) + "))",
                   {"attributeSyntax"}, std::nullopt, entries)) &&
        !entries.empty()) {
        if (auto* v = entries.front().find("attributeSyntax"); v && !v->empty()) {
            const std::string& oid = v->front();
            if (oid == "2.5.5.10" || oid == "2.5.5.17") {
                syntax = Syntax::Octets;
            } else if (oid == "2.5.5.9") {
                syntax = Syntax::Int32;
            } else if (oid == "2.5.5.16") {
                syntax = Syntax::Int64;
            } else if (oid == "2.5.5.8") {
                syntax = Syntax::Boolean;
            } else if (oid == "2.5.5.15") {
                syntax = Syntax::SecurityDescriptor;
            }
        }
        syntaxes_[key] = syntax;
    } else if (!entries.empty() || ld_) {
        syntaxes_[key] = syntax; // not a schema attribute (rootDSE): text
    }
    return syntax;
}

HRESULT LdapConnection::findBySid(const security::Sid& sid, std::string& samAccountName, std::string& dn) {
    std::vector<LdapEntry> entries;
    std::string bytes = escapeFilterBytes(sid.toBytes());
    HRESULT hr =
        search(defaultNc_, LDAP_SCOPE_SUBTREE, "(|(objectSid=" + bytes + ")(sIDHistory=" + bytes + "))",
               {"sAMAccountName"}, std::nullopt, entries);
    if (FAILED(hr)) {
        return hr;
    }
    for (const auto& e : entries) {
        if (auto* v = e.find("sAMAccountName"); v && !v->empty()) {
            samAccountName = v->front();
            dn = e.dn;
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT LdapConnection::findByAccountName(std::string_view account, security::Sid& sid, std::string& dn) {
    return findAccount("(sAMAccountName=" + escapeFilterValue(account) + ")", sid, dn);
}

HRESULT LdapConnection::findByPrincipalName(std::string_view principal, security::Sid& sid, std::string& dn) {
    return findAccount("(userPrincipalName=" + escapeFilterValue(principal) + ")", sid, dn);
}

HRESULT LdapConnection::findAccount(const std::string& filter, security::Sid& sid, std::string& dn) {
    std::vector<LdapEntry> entries;
    HRESULT hr = search(defaultNc_, LDAP_SCOPE_SUBTREE, filter, {"objectSid"}, std::nullopt, entries);
    if (FAILED(hr)) {
        return hr;
    }
    for (const auto& e : entries) {
        auto* v = e.find("objectSid");
        if (!v || v->empty()) {
            continue;
        }
        const std::string& raw = v->front();
        std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
        if (SUCCEEDED(security::Sid::fromBytes(bytes, sid))) {
            dn = e.dn;
            return S_OK;
        }
    }
    return S_FALSE;
}

std::string LdapConnection::nameOf(const security::Sid& sid) {
    if (auto known = wellKnownTrusteeName(sid); !known.empty()) {
        return std::string(known);
    }
    std::string text = sid.toString();
    if (auto it = names_.find(text); it != names_.end()) {
        return it->second;
    }
    std::string account, dn;
    HRESULT hr = findBySid(sid, account, dn);
    if (FAILED(hr)) {
        return text; // the directory cannot say now: the SID text, asked again next time
    }
    if (hr != S_OK) {
        return names_[text] = text; // names no account
    }
    bool builtin = sid.identifierAuthority() == security::SECURITY_NT_AUTHORITY &&
                   !sid.subAuthorities().empty() &&
                   sid.subAuthorities().front() == security::SECURITY_BUILTIN_DOMAIN_RID;
    std::string name = (builtin ? std::string("BUILTIN") : netbiosDomain()) + "\\" + account;
    names_[text] = name;
    return name;
}

HRESULT LdapConnection::sidOf(std::string_view trustee, security::Sid& out) {
    if (trustee.size() > 2 && (trustee[0] == 'S' || trustee[0] == 's') && trustee[1] == '-') {
        return SUCCEEDED(security::Sid::fromString(trustee, out)) ? S_OK : E_NONE_MAPPED;
    }
    if (wellKnownTrusteeSid(trustee, out)) {
        return S_OK;
    }
    std::string_view account = trustee;
    if (std::size_t slash = trustee.find('\\'); slash != std::string_view::npos) {
        std::string_view domain = trustee.substr(0, slash);
        account = trustee.substr(slash + 1);
        if (!equalsNoCase(domain, "BUILTIN") && !equalsNoCase(domain, netbiosDomain()) &&
            !equalsNoCase(domain, dnsDomain_)) {
            return E_NONE_MAPPED;
        }
    }
    if (account.empty()) {
        return E_NONE_MAPPED;
    }
    std::string dn;
    security::Sid sid;
    HRESULT hr = findByAccountName(account, sid, dn);
    if (FAILED(hr)) {
        return hr;
    }
    if (hr != S_OK) {
        return E_NONE_MAPPED;
    }
    out = std::move(sid);
    return S_OK;
}

} // namespace platform::directory::detail

// Directory objects over an LDAP connection: IADs with its property cache, IADsGroup with its
// members, IDirectorySearch.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <strings.h>

#include "platform/core/text.h"
#include "platform/directory/ldap_connection.h"

namespace platform::directory::detail {

namespace {

// Copies by length, so zero bytes inside a binary attribute value survive.
std::vector<std::uint8_t> bytesOf(const std::string& value) {
    return {value.begin(), value.end()};
}

// The whole text must be a number: "12x", "" and "+5" are refused. out may have been written even
// when the result is false, as with the 12 of "12x", so callers look at the result first.
template <class T> bool parseNumber(const std::string& text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// The SACL is left out on purpose. Reading it takes a privilege ordinary accounts lack, and asking
// for it without that privilege makes the server withhold the whole descriptor.
constexpr std::uint32_t kOwnerGroupDacl = security::OWNER_SECURITY_INFORMATION |
                                          security::GROUP_SECURITY_INFORMATION |
                                          security::DACL_SECURITY_INFORMATION;

// A cursor over rows that have already been fetched, so moving through them costs no network
// traffic. It starts before the first row. The connection is kept for the attribute syntaxes that
// getColumn needs to convert values.
class RowsResult : public SearchResult {
public:
    RowsResult(std::shared_ptr<LdapConnection> conn, std::vector<LdapEntry> rows)
        : conn_(std::move(conn)), rows_(std::move(rows)) {}
    HRESULT getFirstRow() override {
        current_ = 0;
        return current_ < rows_.size() ? S_OK : S_ADS_NOMORE_ROWS;
    }
    HRESULT getNextRow() override {
        // From the start position this moves to row 0, so a loop may use getNextRow alone without
        // getFirstRow. With two rows the position goes 0, 1, 2; it is then held at 2, and further
        // calls keep reporting the end.
        current_ = current_ == kNone ? 0 : current_ + 1;
        if (current_ >= rows_.size()) {
            current_ = rows_.size();
            return S_ADS_NOMORE_ROWS;
        }
        return S_OK;
    }
    HRESULT getColumn(std::string_view name, SearchColumn& out) override {
        if (current_ == kNone || current_ >= rows_.size()) {
            return E_ADS_COLUMN_NOT_SET;
        }
        const LdapEntry& row = rows_[current_];
        SearchColumn column;
        column.name = std::string(name);
        // The DN belongs to the entry itself and may be missing from its attributes, so it is
        // supplied from there. Other columns without values are reported as not set.
        if (equalsNoCase(name, "distinguishedName") && !row.find(name)) {
            column.values.push_back(Variant::fromText(row.dn));
        } else {
            auto* values = row.find(name);
            if (!values || values->empty()) {
                return E_ADS_COLUMN_NOT_SET;
            }
            Syntax syntax = conn_->syntaxOf(name);
            for (const auto& v : *values) {
                column.values.push_back(valueToVariant(syntax, v));
            }
        }
        out = std::move(column);
        return S_OK;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::shared_ptr<LdapConnection> conn_;
    std::vector<LdapEntry> rows_;
    std::size_t current_ = kNone;
};

// IADs over one entry (rootDSE too, which does not search).
class LdapEntryObject : public virtual AdsObject {
public:
    LdapEntryObject(std::shared_ptr<LdapConnection> conn, std::string dn, bool rootDse, std::string adsPath,
                    LdapEntry entry)
        : conn_(std::move(conn)), dn_(std::move(dn)), rootDse_(rootDse), adsPath_(std::move(adsPath)) {
        // Runs after the members are initialised, which it needs: fill reads rootDse_ and may
        // replace dn_, for example a GUID search base by the entry's real DN.
        fill(std::move(entry));
    }

    std::string adsPath() const override { return adsPath_; }

    // Looks at values put but not yet written first, then at the cache, then at the server. Names
    // are compared in lower case, so "Member" and "member" share one entry.
    HRESULT get(std::string_view name, Variant& out) override {
        std::string key = toLower(name);
        if (auto it = pending_.find(key); it != pending_.end()) {
            out = it->second;
            return S_OK;
        }
        auto it = cache_.find(key);
        if (it == cache_.end()) {
            // Not returned for "*" (constructed attributes such as tokenGroups): ask for it alone.
            std::vector<LdapEntry> entries;
            std::optional<std::uint32_t> sdFlags;
            if (key == "ntsecuritydescriptor") {
                // Unless restricted to owner, group and DACL, this request would fall under the
                // server's default, which includes the SACL.
                sdFlags = kOwnerGroupDacl;
            }
            HRESULT hr =
                conn_->search(dn_, LDAP_SCOPE_BASE, "(objectClass=*)", {std::string(name)}, sdFlags, entries);
            if (FAILED(hr)) {
                return hr;
            }
            std::vector<std::string> values;
            if (!entries.empty()) {
                if (auto* v = entries.front().find(name)) {
                    values = *v;
                }
            }
            // An empty answer is cached too, so asking again for an absent attribute does not
            // search again until the object is reloaded.
            it = cache_.emplace(key, std::move(values)).first;
        }
        if (it->second.empty()) {
            return E_ADS_PROPERTY_NOT_FOUND;
        }
        return valuesToVariant(*conn_, name, it->second, out);
    }

    // Stores the value locally; nothing is sent before setInfo. The type is checked here so that a
    // value with no LDAP form is refused at once. A second put of the same attribute replaces the
    // first.
    HRESULT put(std::string_view name, const Variant& value) override {
        if (!encodable(name, value)) {
            return E_ADS_CANT_CONVERT_DATATYPE;
        }
        pending_[toLower(name)] = value;
        // The maps are keyed in lower case, so the caller's spelling is kept separately and used
        // as the attribute name in the modify request.
        pendingNames_[toLower(name)] = std::string(name);
        return S_OK;
    }

    // Writes the pending values in one modify request, which the server applies as a whole or not
    // at all. If encoding or the request fails, the pending values stay, so get still shows them
    // and setInfo can be called again.
    HRESULT setInfo() override {
        if (pending_.empty()) {
            return S_OK;
        }
        if (rootDse_) {
            return E_ADS_PROPERTY_NOT_SET;
        }
        // Every value first, so that a trustee that cannot be translated stops before the write.
        std::vector<std::vector<std::string>> encoded;
        std::vector<std::string> names;
        bool securityDescriptor = false;
        for (const auto& [key, value] : pending_) {
            std::vector<std::string> values;
            HRESULT hr = encode(key, value, values);
            if (FAILED(hr)) {
                return hr;
            }
            securityDescriptor |= key == "ntsecuritydescriptor";
            encoded.push_back(std::move(values));
            names.push_back(pendingNames_[key]);
        }
        // The LDAP structures hold raw pointers into these vectors, so the outer ones get their
        // final size up front and must not grow later. They have to stay alive until modify has
        // returned.
        std::vector<std::vector<berval>> bervals(encoded.size());
        std::vector<std::vector<berval*>> bervalPtrs(encoded.size());
        std::vector<LDAPMod> mods(encoded.size());
        std::vector<LDAPMod*> modPtrs;
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            for (auto& v : encoded[i]) {
                bervals[i].push_back(berval{static_cast<ber_len_t>(v.size()), v.data()});
            }
            // A second loop is needed because adding to bervals[i] can move its elements;
            // addresses are taken after the list is complete.
            for (auto& b : bervals[i]) {
                bervalPtrs[i].push_back(&b);
            }
            bervalPtrs[i].push_back(nullptr);
            // Replace swaps the attribute's whole value list for the new one. An attribute put as
            // an empty array ends up with no values here, which in LDAP removes it. Binary values
            // are announced by the BVALUES flag, as text strings would stop at a zero byte.
            mods[i].mod_op = LDAP_MOD_REPLACE | LDAP_MOD_BVALUES;
            mods[i].mod_type = names[i].data();
            mods[i].mod_vals.modv_bvals = bervalPtrs[i].data();
            modPtrs.push_back(&mods[i]);
        }
        modPtrs.push_back(nullptr);
        std::optional<std::uint32_t> sdFlags;
        if (securityDescriptor) {
            // Limits a descriptor write to the DACL. Owner and group may be present in the encoded
            // bytes but are not changed, and so need no right to set them.
            sdFlags = security::DACL_SECURITY_INFORMATION;
        }
        HRESULT hr = conn_->modify(dn_, modPtrs.data(), sdFlags);
        if (FAILED(hr)) {
            return hr;
        }
        pending_.clear();
        pendingNames_.clear();
        // Rereads the object because the server may normalise or derive values. The write has
        // already taken place by now, so a failure returned from here concerns the reading.
        return load();
    }

    HRESULT getInfo() override {
        // Pending values are discarded before the read, even if it then fails: getInfo means going
        // back to what the directory holds.
        pending_.clear();
        pendingNames_.clear();
        return load();
    }

    // Reads the object afresh into the cache.
    HRESULT load() {
        std::vector<LdapEntry> entries;
        HRESULT hr = rootDse_
                         ? conn_->search("", LDAP_SCOPE_BASE, "(objectClass=*)", {"*"}, std::nullopt, entries)
                         : conn_->search(dn_, LDAP_SCOPE_BASE, "(objectClass=*)",
                                         {"*", "nTSecurityDescriptor"}, kOwnerGroupDacl, entries);
        if (FAILED(hr)) {
            return hr;
        }
        if (entries.empty()) {
            return E_DS_NO_SUCH_OBJECT;
        }
        // Reached after a successful search, so a failed reload leaves the previous cache in
        // place.
        fill(std::move(entries.front()));
        return S_OK;
    }

protected:
    std::shared_ptr<LdapConnection> conn_;
    std::string dn_;

    const std::vector<std::string>* cached(std::string_view name) const {
        auto it = cache_.find(toLower(name));
        return it == cache_.end() ? nullptr : &it->second;
    }

private:
    void fill(LdapEntry entry) {
        cache_.clear();
        // Takes the DN the server returned, so that later searches and writes use the entry's real
        // name. The rootDSE keeps its empty DN.
        if (!entry.dn.empty() && !rootDse_) {
            dn_ = entry.dn;
        }
        for (auto& [name, values] : entry.attributes) {
            cache_[toLower(name)] = std::move(values);
        }
        // Makes the DN readable through get without another search when the server did not list it
        // as an attribute.
        if (!rootDse_ && !cache_.count("distinguishedname")) {
            cache_["distinguishedname"] = {dn_};
        }
    }

    static bool encodableScalar(const Variant& v) {
        return v.text() || v.octets() || v.int32() || v.int64() || v.boolean();
    }

    static bool encodable(std::string_view name, const Variant& value) {
        if (equalsNoCase(name, "nTSecurityDescriptor")) {
            // A descriptor is accepted as a descriptor object or as ready-made bytes, and not as
            // text or an array. An object of another kind is turned down here, which encode relies
            // on.
            if (auto* o = value.object()) {
                return std::dynamic_pointer_cast<AdsSecurityDescriptor>(*o) != nullptr;
            }
            return value.octets() != nullptr;
        }
        if (auto* a = value.array()) {
            // One unusable element refuses the whole array. An empty array passes and stands for
            // clearing the attribute.
            return std::all_of(a->begin(), a->end(), encodableScalar);
        }
        return encodableScalar(value);
    }

    // Has to cover the same types as encodableScalar: a type accepted there but missing here would
    // add nothing, and the attribute would be written without that value. Booleans are spelled in
    // capitals, as the LDAP Boolean syntax demands.
    static void encodeScalar(const Variant& v, std::vector<std::string>& out) {
        if (auto* t = v.text()) {
            out.push_back(*t);
        } else if (auto* o = v.octets()) {
            out.emplace_back(o->begin(), o->end());
        } else if (auto* i = v.int32()) {
            out.push_back(std::to_string(*i));
        } else if (auto* l = v.int64()) {
            out.push_back(std::to_string(*l));
        } else if (auto* b = v.boolean()) {
            out.push_back(*b ? "TRUE" : "FALSE");
        }
    }

    HRESULT encode(const std::string& key, const Variant& value, std::vector<std::string>& out) {
        if (key == "ntsecuritydescriptor" && value.object()) {
            // The cast cannot give null, since put let in no other kind of object. The conversion
            // uses the connection to translate trustees and can fail on one, which ends setInfo
            // before the request is built. Descriptors given as bytes take the scalar path below
            // and are sent as they are.
            auto sd = std::dynamic_pointer_cast<AdsSecurityDescriptor>(*value.object());
            security::SecurityDescriptor binary;
            HRESULT hr = securityDescriptorFromObject(*sd, *conn_, binary);
            if (FAILED(hr)) {
                return hr;
            }
            std::vector<std::uint8_t> bytes;
            if (FAILED(binary.toSelfRelative(bytes))) {
                return E_INVALIDARG;
            }
            out.emplace_back(bytes.begin(), bytes.end());
            return S_OK;
        }
        if (auto* a = value.array()) {
            for (const auto& e : *a) {
                encodeScalar(e, out);
            }
        } else {
            encodeScalar(value, out);
        }
        return S_OK;
    }

    bool rootDse_;
    std::string adsPath_;
    std::map<std::string, std::vector<std::string>> cache_;
    std::map<std::string, Variant> pending_;
    std::map<std::string, std::string> pendingNames_;
};

// An object below the rootDSE: IADs and IDirectorySearch.
class LdapObject : public LdapEntryObject, public DirectorySearch {
public:
    using LdapEntryObject::LdapEntryObject;

    // Searches from this object's DN, and by default of the scope mapping takes the full subtree.
    // The rows are read before the call returns, and out stays null on failure.
    HRESULT executeSearch(std::string_view filter, std::span<const std::string> attributes,
                          std::unique_ptr<SearchResult>& out, SearchScope scope) override {
        out.reset();
        int ldapScope = scope == SearchScope::Base       ? LDAP_SCOPE_BASE
                        : scope == SearchScope::OneLevel ? LDAP_SCOPE_ONELEVEL
                                                         : LDAP_SCOPE_SUBTREE;
        std::vector<LdapEntry> rows;
        HRESULT hr =
            conn_->search(dn_, ldapScope, std::string(filter),
                          std::vector<std::string>(attributes.begin(), attributes.end()), std::nullopt, rows);
        if (FAILED(hr)) {
            return hr;
        }
        out = std::make_unique<RowsResult>(conn_, std::move(rows));
        return S_OK;
    }
};

// Binds members lazily, one directory search per call of next, so a caller that stops early does
// not pay for the rest of a large group.
class MemberEnum : public EnumVariant {
public:
    MemberEnum(std::shared_ptr<LdapConnection> conn, std::vector<std::string> dns)
        : conn_(std::move(conn)), dns_(std::move(dns)) {}
    HRESULT next(Variant& out) override {
        out = Variant();
        if (position_ >= dns_.size()) {
            return S_FALSE;
        }
        // The position advances before the bind. A member that cannot be read gives its error once
        // with an empty out, and the following call goes on to the next member instead of failing
        // on the same one.
        const std::string& dn = dns_[position_++];
        AdsObjectPtr member;
        HRESULT hr = bindObject(conn_, dn, false, "LDAP://" + dn, member);
        if (FAILED(hr)) {
            return hr;
        }
        out = Variant::fromObject(member);
        return S_OK;
    }
    HRESULT reset() override {
        position_ = 0;
        return S_OK;
    }

private:
    std::shared_ptr<LdapConnection> conn_;
    std::vector<std::string> dns_;
    std::size_t position_ = 0;
};

class Members : public AdsMembers {
public:
    Members(std::shared_ptr<LdapConnection> conn, std::vector<std::string> dns)
        : conn_(std::move(conn)), dns_(std::move(dns)) {}
    std::int32_t count() const override { return static_cast<std::int32_t>(dns_.size()); }
    HRESULT newEnum(std::shared_ptr<EnumVariant>& out) override {
        // The enumerator gets its own copy of the list and its own position, so several can run
        // side by side and outlive this collection.
        out = std::make_shared<MemberEnum>(conn_, dns_);
        return S_OK;
    }

private:
    std::shared_ptr<LdapConnection> conn_;
    std::vector<std::string> dns_;
};

class LdapGroup : public LdapObject, public AdsGroup {
public:
    using LdapObject::LdapObject;
    // Goes through get, so a member list that was put but not yet written is what the caller sees.
    // The DNs are a snapshot; later changes to the group do not reach the collection.
    HRESULT members(std::shared_ptr<AdsMembers>& out) override {
        Variant v;
        HRESULT hr = get("member", v);
        std::vector<std::string> dns;
        // A group without members has no such attribute at all, so this case yields an empty
        // collection and not an error.
        if (hr == E_ADS_PROPERTY_NOT_FOUND) {
            hr = S_OK;
        } else if (FAILED(hr)) {
            return hr;
        } else if (auto* t = v.text()) {
            dns.push_back(*t);
        } else if (auto* a = v.array()) {
            for (const auto& e : *a) {
                if (auto* t2 = e.text()) {
                    dns.push_back(*t2);
                }
            }
        }
        out = std::make_shared<Members>(conn_, std::move(dns));
        return S_OK;
    }
};

// An entry lists its whole class chain in objectClass, for example top and group, so the values
// are searched rather than the first compared.
bool isGroup(const LdapEntry& entry) {
    if (auto* classes = entry.find("objectClass")) {
        return std::any_of(classes->begin(), classes->end(),
                           [](const std::string& c) { return equalsNoCase(c, "group"); });
    }
    return false;
}

} // namespace

// Converts one raw value by its syntax. Text that does not parse as a number is passed on as text,
// so the caller still sees what the server holds. Descriptors come out as bytes, which is what
// search columns get; the object form is made in valuesToVariant.
Variant valueToVariant(Syntax syntax, const std::string& value) {
    switch (syntax) {
    case Syntax::Octets:
    case Syntax::SecurityDescriptor:
        return Variant::fromOctets(bytesOf(value));
    case Syntax::Int32: {
        // Parsed in 64 bits and then narrowed, so a flag value written unsigned keeps its bit
        // pattern: "2147483650" becomes -2147483646. Parsing straight into 32 bits would refuse
        // it.
        std::int64_t n = 0;
        if (parseNumber(value, n)) {
            return Variant::fromInt32(static_cast<std::int32_t>(n));
        }
        return Variant::fromText(value);
    }
    case Syntax::Int64: {
        std::int64_t n = 0;
        if (parseNumber(value, n)) {
            return Variant::fromInt64(n);
        }
        return Variant::fromText(value);
    }
    case Syntax::Boolean:
        return Variant::fromBool(equalsNoCase(value, "TRUE"));
    case Syntax::Text:
        break;
    }
    return Variant::fromText(value);
}

HRESULT valuesToVariant(LdapConnection& conn, std::string_view attribute,
                        const std::vector<std::string>& values, Variant& out) {
    Syntax syntax = conn.syntaxOf(attribute);
    auto one = [&](const std::string& value, Variant& v) -> HRESULT {
        if (syntax == Syntax::SecurityDescriptor) {
            security::SecurityDescriptor sd;
            std::vector<std::uint8_t> bytes = bytesOf(value);
            if (FAILED(security::SecurityDescriptor::parse(bytes, sd))) {
                return E_ADS_CANT_CONVERT_DATATYPE;
            }
            v = Variant::fromObject(makeSecurityDescriptorObject(sd, conn));
            return S_OK;
        }
        v = valueToVariant(syntax, value);
        return S_OK;
    };
    // A single value is returned bare and several as an array, so the shape depends on the count
    // and not on the schema. No values would give an empty array; get filters that case out
    // beforehand.
    if (values.size() == 1) {
        return one(values.front(), out);
    }
    std::vector<Variant> elements(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The first value that cannot be converted fails the whole attribute, and out is left as
        // it was.
        HRESULT hr = one(values[i], elements[i]);
        if (FAILED(hr)) {
            return hr;
        }
    }
    out = Variant::fromArray(std::move(elements));
    return S_OK;
}

// Reads the entry first and then chooses the class from its content, so a bound object is known to
// exist and starts with a filled cache. The rootDSE is read without the descriptor, which it does
// not have.
HRESULT bindObject(const std::shared_ptr<LdapConnection>& conn, const std::string& base, bool rootDse,
                   std::string adsPath, AdsObjectPtr& out) {
    out.reset();
    std::vector<LdapEntry> entries;
    HRESULT hr = rootDse ? conn->search("", LDAP_SCOPE_BASE, "(objectClass=*)", {"*"}, std::nullopt, entries)
                         : conn->search(base, LDAP_SCOPE_BASE, "(objectClass=*)",
                                        {"*", "nTSecurityDescriptor"}, kOwnerGroupDacl, entries);
    if (FAILED(hr)) {
        return hr;
    }
    if (entries.empty()) {
        return E_DS_NO_SUCH_OBJECT;
    }
    // The class decides which interfaces a caller can obtain: a group adds its members to
    // searching, other entries can search, and the rootDSE offers properties alone.
    if (!rootDse && isGroup(entries.front())) {
        out = std::make_shared<LdapGroup>(conn, base, false, std::move(adsPath), std::move(entries.front()));
    } else if (rootDse) {
        out = std::make_shared<LdapEntryObject>(conn, base, true, std::move(adsPath),
                                                std::move(entries.front()));
    } else {
        out = std::make_shared<LdapObject>(conn, base, false, std::move(adsPath), std::move(entries.front()));
    }
    return S_OK;
}

} // namespace platform::directory::detail

// The security descriptor as an object model of descriptor, access list and entries, with the
// trustees as names. Conversions to and from the binary descriptor translate names through a
// TrusteeResolver.
#include <algorithm>

#include "platform/directory/ads.h"

namespace platform::directory {

namespace {

using security::Ace;
using security::Acl;
using security::Guid;
using security::Sid;

class VectorEnum : public EnumVariant {
public:
    explicit VectorEnum(std::vector<Variant> items) : items_(std::move(items)) {}
    HRESULT next(Variant& out) override {
        if (position_ >= items_.size()) {
            out = Variant();
            return S_FALSE;
        }
        out = items_[position_++];
        return S_OK;
    }
    HRESULT reset() override {
        position_ = 0;
        return S_OK;
    }

private:
    std::vector<Variant> items_;
    std::size_t position_ = 0;
};

class AceObject : public AdsAccessControlEntry {
public:
    AceObject() = default;
    AceObject(const Ace& ace, TrusteeResolver& resolver) : original_(ace) {
        mask_ = static_cast<std::int32_t>(ace.mask);
        type_ = ace.type;
        aceFlags_ = ace.flags;
        if (ace.isObjectAce()) {
            flags_ = static_cast<std::int32_t>(ace.objectFlags());
            if (ace.objectType) {
                objectType_ = ace.objectType->toBracedString();
            }
            if (ace.inheritedObjectType) {
                inheritedObjectType_ = ace.inheritedObjectType->toBracedString();
            }
        }
        trustee_ = resolver.nameOf(ace.sid);
    }

    HRESULT getAccessMask(std::int32_t& out) const override {
        out = mask_;
        return S_OK;
    }
    HRESULT putAccessMask(std::int32_t mask) override {
        mask_ = mask;
        return S_OK;
    }
    HRESULT getAceType(std::int32_t& out) const override {
        out = type_;
        return S_OK;
    }
    HRESULT putAceType(std::int32_t type) override {
        type_ = type;
        return S_OK;
    }
    HRESULT getAceFlags(std::int32_t& out) const override {
        out = aceFlags_;
        return S_OK;
    }
    HRESULT putAceFlags(std::int32_t flags) override {
        aceFlags_ = flags;
        return S_OK;
    }
    HRESULT getFlags(std::int32_t& out) const override {
        out = flags_;
        return S_OK;
    }
    HRESULT putFlags(std::int32_t flags) override {
        flags_ = flags;
        return S_OK;
    }
    HRESULT getObjectType(std::string& out) const override {
        out = objectType_;
        return S_OK;
    }
    HRESULT putObjectType(std::string_view text) override {
        objectType_ = std::string(text);
        return S_OK;
    }
    HRESULT getInheritedObjectType(std::string& out) const override {
        out = inheritedObjectType_;
        return S_OK;
    }
    HRESULT putInheritedObjectType(std::string_view text) override {
        inheritedObjectType_ = std::string(text);
        return S_OK;
    }
    HRESULT getTrustee(std::string& out) const override {
        out = trustee_;
        return S_OK;
    }
    HRESULT putTrustee(std::string_view trustee) override {
        trustee_ = std::string(trustee);
        return S_OK;
    }

    // The entry as it was read, for types outside the model's four (kept as they were).
    const std::optional<Ace>& original() const { return original_; }

private:
    std::int32_t mask_ = 0;
    std::int32_t type_ = 0;
    std::int32_t aceFlags_ = 0;
    std::int32_t flags_ = 0;
    std::string objectType_;
    std::string inheritedObjectType_;
    std::string trustee_;
    std::optional<Ace> original_;
};

class AclObject : public AdsAccessControlList {
public:
    explicit AclObject(std::uint8_t revision) : revision_(revision) {}

    std::int32_t aclRevision() const override { return revision_; }
    std::int32_t aceCount() const override { return static_cast<std::int32_t>(entries_.size()); }
    HRESULT addAce(const DispatchPtr& ace) override {
        AdsAccessControlEntryPtr entry;
        HRESULT hr = queryInterface(ace, entry);
        if (FAILED(hr)) {
            return hr;
        }
        entries_.push_back(std::move(entry));
        return S_OK;
    }
    HRESULT removeAce(const DispatchPtr& ace) override {
        if (!ace) {
            return E_POINTER;
        }
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const AdsAccessControlEntryPtr& e) {
            return static_cast<const Dispatch*>(e.get()) == ace.get();
        });
        if (it == entries_.end()) {
            return E_INVALIDARG;
        }
        entries_.erase(it);
        return S_OK;
    }
    HRESULT newEnum(std::shared_ptr<EnumVariant>& out) override {
        std::vector<Variant> items;
        items.reserve(entries_.size());
        for (const auto& e : entries_) {
            items.push_back(Variant::fromObject(e));
        }
        out = std::make_shared<VectorEnum>(std::move(items));
        return S_OK;
    }

    const std::vector<AdsAccessControlEntryPtr>& entries() const { return entries_; }
    void append(AdsAccessControlEntryPtr e) { entries_.push_back(std::move(e)); }

private:
    std::uint8_t revision_;
    std::vector<AdsAccessControlEntryPtr> entries_;
};

class SecurityDescriptorObject : public AdsSecurityDescriptor {
public:
    SecurityDescriptorObject(const security::SecurityDescriptor& sd, TrusteeResolver& resolver)
        : control_(sd.control), rmControl_(sd.resourceManagerControl), ownerSid_(sd.owner),
          groupSid_(sd.group), sacl_(sd.sacl) {
        if (sd.owner) {
            owner_ = resolver.nameOf(*sd.owner);
        }
        if (sd.group) {
            group_ = resolver.nameOf(*sd.group);
        }
        if (sd.dacl) {
            dacl_ = std::make_shared<AclObject>(sd.dacl->revision);
            for (const Ace& ace : sd.dacl->aces) {
                dacl_->append(std::make_shared<AceObject>(ace, resolver));
            }
        }
        nullDacl_ = sd.hasNullDacl();
    }

    std::int32_t revision() const override { return security::SECURITY_DESCRIPTOR_REVISION; }
    std::int32_t control() const override { return control_; }
    std::string owner() const override { return owner_; }
    std::string group() const override { return group_; }

    HRESULT getDiscretionaryAcl(DispatchPtr& out) override {
        if (!dacl_) {
            dacl_ = std::make_shared<AclObject>(security::ACL_REVISION_DS);
        }
        out = dacl_;
        return S_OK;
    }
    HRESULT putDiscretionaryAcl(const DispatchPtr& acl) override {
        std::shared_ptr<AdsAccessControlList> list;
        HRESULT hr = queryInterface(acl, list);
        if (FAILED(hr)) {
            return hr;
        }
        auto own = std::dynamic_pointer_cast<AclObject>(list);
        if (!own) {
            // A list of another implementation: take its entries into one of ours.
            own = std::make_shared<AclObject>(static_cast<std::uint8_t>(list->aclRevision()));
            std::shared_ptr<EnumVariant> e;
            if (FAILED(hr = list->newEnum(e))) {
                return hr;
            }
            Variant v;
            while ((hr = e->next(v)) == S_OK) {
                if (auto* o = v.object(); o && FAILED(hr = own->addAce(*o))) {
                    return hr;
                }
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
        dacl_ = own;
        nullDacl_ = false;
        return S_OK;
    }

    std::uint16_t control_;
    std::uint8_t rmControl_;
    std::optional<Sid> ownerSid_;
    std::optional<Sid> groupSid_;
    std::optional<Acl> sacl_;
    std::shared_ptr<AclObject> dacl_;
    bool nullDacl_ = false;
    std::string owner_;
    std::string group_;
};

HRESULT parseGuidText(const std::string& text, Guid& out) {
    return FAILED(Guid::parse(text, out)) ? E_INVALIDARG : S_OK;
}

HRESULT aceFromEntry(const AdsAccessControlEntry& entry, TrusteeResolver& resolver, Ace& out) {
    std::int32_t mask = 0, type = 0, aceFlags = 0, flags = 0;
    std::string objectType, inheritedObjectType, trustee;
    HRESULT hr;
    if (FAILED(hr = entry.getAccessMask(mask)) || FAILED(hr = entry.getAceType(type)) ||
        FAILED(hr = entry.getAceFlags(aceFlags)) || FAILED(hr = entry.getFlags(flags)) ||
        FAILED(hr = entry.getObjectType(objectType)) ||
        FAILED(hr = entry.getInheritedObjectType(inheritedObjectType)) ||
        FAILED(hr = entry.getTrustee(trustee))) {
        return hr;
    }
    if (type < 0 || type > 0xFF || aceFlags < 0 || aceFlags > 0xFF ||
        !security::aceLayout(static_cast<std::uint8_t>(type))) {
        return E_INVALIDARG;
    }
    Ace ace;
    auto* model = dynamic_cast<const AceObject*>(&entry);
    if (model && model->original() && model->original()->type == type) {
        ace = *model->original(); // keeps what the model does not show (application data, ...)
    }
    ace.type = static_cast<std::uint8_t>(type);
    ace.flags = static_cast<std::uint8_t>(aceFlags);
    ace.mask = static_cast<std::uint32_t>(mask);
    ace.objectType.reset();
    ace.inheritedObjectType.reset();
    if (ace.isObjectAce()) {
        if (flags & security::ACE_OBJECT_TYPE_PRESENT) {
            Guid g;
            if (FAILED(hr = parseGuidText(objectType, g))) {
                return hr;
            }
            ace.objectType = g;
        }
        if (flags & security::ACE_INHERITED_OBJECT_TYPE_PRESENT) {
            Guid g;
            if (FAILED(hr = parseGuidText(inheritedObjectType, g))) {
                return hr;
            }
            ace.inheritedObjectType = g;
        }
    }
    Sid sid;
    if (FAILED(hr = resolver.sidOf(trustee, sid))) {
        return hr;
    }
    ace.sid = std::move(sid);
    out = std::move(ace);
    return S_OK;
}

} // namespace

HRESULT buildEnumerator(AdsMembers& members, std::shared_ptr<EnumVariant>& out) {
    return members.newEnum(out);
}

HRESULT enumerateNext(EnumVariant& enumerator, Variant& out) {
    return enumerator.next(out);
}

HRESULT createAccessControlEntry(AdsAccessControlEntryPtr& out) {
    out = std::make_shared<AceObject>();
    return S_OK;
}

AdsSecurityDescriptorPtr makeSecurityDescriptorObject(const security::SecurityDescriptor& sd,
                                                      TrusteeResolver& resolver) {
    return std::make_shared<SecurityDescriptorObject>(sd, resolver);
}

HRESULT securityDescriptorFromObject(const AdsSecurityDescriptor& model, TrusteeResolver& resolver,
                                     security::SecurityDescriptor& out) {
    auto* sdo = dynamic_cast<const SecurityDescriptorObject*>(&model);
    if (!sdo) {
        return E_NOINTERFACE;
    }
    security::SecurityDescriptor sd;
    sd.control = sdo->control_;
    sd.resourceManagerControl = sdo->rmControl_;
    sd.owner = sdo->ownerSid_;
    sd.group = sdo->groupSid_;
    sd.sacl = sdo->sacl_;
    if (sdo->dacl_) {
        Acl acl;
        acl.revision = static_cast<std::uint8_t>(sdo->dacl_->aclRevision());
        if (acl.revision != security::ACL_REVISION && acl.revision != security::ACL_REVISION_DS) {
            acl.revision = security::ACL_REVISION_DS;
        }
        for (const auto& entry : sdo->dacl_->entries()) {
            Ace ace;
            HRESULT hr = aceFromEntry(*entry, resolver, ace);
            if (FAILED(hr)) {
                return hr;
            }
            acl.add(std::move(ace));
        }
        sd.control |= security::SE_DACL_PRESENT;
        sd.dacl = std::move(acl);
    } else if (sdo->nullDacl_) {
        sd.control |= security::SE_DACL_PRESENT;
    }
    if (FAILED(sd.validate())) {
        return E_INVALIDARG;
    }
    out = std::move(sd);
    return S_OK;
}

} // namespace platform::directory

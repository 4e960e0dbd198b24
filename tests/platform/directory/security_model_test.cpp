/*
 * Checks the conversion between a SecurityDescriptor and the object form that callers read and
 * edit through interfaces, and the type and text rules of Variant. Most tests build a model from
 * storeDescriptor(), take its live DACL with daclOf(), read or edit entries, and turn the model
 * back with securityDescriptorFromObject() to compare results. TableResolver supplies the account
 * names in both directions, so no directory server is needed. Tests address entries by their
 * position in storeDescriptor(), so reordering or adding entries there changes what they check.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/directory/ads.h"
#include "platform/directory/ads_path.h"
#include "platform/security/access_mask.h"

namespace {

using namespace platform::directory;
using namespace platform::security;

// Braces and upper case matter here: the model's objectType text is compared with these strings
// character by character.
constexpr const char* kSendAs = "{AB721A54-1E2F-11D0-9819-00AA0040529B}";
constexpr const char* kReceiveAs = "{AB721A56-1E2F-11D0-9819-00AA0040529B}";

// Uses EXPECT and not ASSERT because gtest's ASSERT macros return without a value and so compile
// only in void functions. Bad text therefore marks the test failed, and the test runs on with the
// Sid as it is.
Sid sidOfText(const char* text) {
    Sid sid;
    EXPECT_EQ(Sid::fromString(text, sid), S_OK) << text;
    return sid;
}

Guid guidOf(const char* text) {
    Guid g;
    EXPECT_EQ(Guid::parse(text, g), S_OK) << text;
    return g;
}

// A directory of two accounts.
class TableResolver : public TrusteeResolver {
public:
    // Keyed by SID text. The reverse lookup in sidOf() walks the map and compares the whole name,
    // domain part and case included.
    std::map<std::string, std::string> names{{"S-1-5-21-1-2-3-1104", "RAVEN\\vorn.user"},
                                             {"S-1-5-21-1-2-3-512", "RAVEN\\Domain Admins"}};
    // Tries well-known names first, then the table, and falls back to the SID text. sidOf()
    // accepts these same three forms, which is what lets a descriptor survive the trip to names
    // and back.
    std::string nameOf(const Sid& sid) override {
        if (auto known = wellKnownTrusteeName(sid); !known.empty()) {
            return std::string(known);
        }
        auto it = names.find(sid.toString());
        return it == names.end() ? sid.toString() : it->second;
    }
    HRESULT sidOf(std::string_view trustee, Sid& out) override {
        // Text that starts with "S-" is treated as a SID only and is not looked up as a name. A
        // parse failure is reported as E_NONE_MAPPED, so "S-1-x" gives the same status as an
        // unknown account.
        if (trustee.starts_with("S-")) {
            return Sid::fromString(trustee, out) == S_OK ? S_OK : E_NONE_MAPPED;
        }
        if (wellKnownTrusteeSid(trustee, out)) {
            return S_OK;
        }
        for (const auto& [sid, name] : names) {
            if (name == trustee) {
                return Sid::fromString(sid, out);
            }
        }
        return E_NONE_MAPPED;
    }
};

// Builds the shared sample afresh on each call, so a second call serves as the unmodified
// reference. The positions are: 0 denied Send-As, 1 plain allowed, 2 allowed Receive-As that
// containers inherit, 3 an inherited entry, 4 a SID that TableResolver has no name for.
SecurityDescriptor storeDescriptor() {
    SecurityDescriptor sd;
    sd.control = SE_DACL_PRESENT | SE_DACL_AUTO_INHERITED;
    sd.owner = sidOfText("S-1-5-21-1-2-3-512");
    sd.group = sidOfText("S-1-5-21-1-2-3-512");
    Acl dacl;
    dacl.add(
        Ace::deniedObject(sidOfText("S-1-5-21-1-2-3-1104"), ADS_RIGHT_DS_CONTROL_ACCESS, guidOf(kSendAs)));
    dacl.add(Ace::allowed(sidOfText("S-1-5-21-1-2-3-512"), 0x000F01FF));
    dacl.add(Ace::allowedObject(sidOfText("S-1-5-21-1-2-3-1104"), ADS_RIGHT_DS_CONTROL_ACCESS,
                                guidOf(kReceiveAs), std::nullopt, CONTAINER_INHERIT_ACE));
    dacl.add(Ace::allowed(wellknown::authenticatedUsers(), 0x00020094, INHERITED_ACE));
    dacl.add(Ace::allowed(sidOfText("S-1-5-21-9-9-9-1000"), ADS_RIGHT_DS_READ_PROP));
    sd.dacl = dacl;
    return sd;
}

struct EntryView {
    std::int32_t mask, type, aceFlags, flags;
    std::string objectType, inheritedObjectType, trustee;
};

EntryView view(const DispatchPtr& object) {
    AdsAccessControlEntryPtr ace;
    EXPECT_EQ(queryInterface(object, ace), S_OK);
    // The braces zero the numbers, so a getter that writes nothing leaves 0 and not an
    // indeterminate value.
    EntryView v{};
    ace->getAccessMask(v.mask);
    ace->getAceType(v.type);
    ace->getAceFlags(v.aceFlags);
    ace->getFlags(v.flags);
    ace->getObjectType(v.objectType);
    ace->getInheritedObjectType(v.inheritedObjectType);
    ace->getTrustee(v.trustee);
    return v;
}

// Collects the entries in list order, stopping at the first status other than S_OK. The pointers
// are handles that removeAce() recognises, so a test can pick an entry here and remove it later.
std::vector<DispatchPtr> entriesOf(AdsAccessControlList& acl) {
    std::shared_ptr<EnumVariant> e;
    EXPECT_EQ(acl.newEnum(e), S_OK);
    std::vector<DispatchPtr> out;
    Variant v;
    while (e->next(v) == S_OK) {
        EXPECT_EQ(v.vt(), VT_DISPATCH);
        out.push_back(*v.object());
    }
    return out;
}

// Returns the list the model itself uses: entries added through it are written out even when
// putDiscretionaryAcl() is not called afterwards.
std::shared_ptr<AdsAccessControlList> daclOf(AdsSecurityDescriptor& sd) {
    DispatchPtr object;
    EXPECT_EQ(sd.getDiscretionaryAcl(object), S_OK);
    std::shared_ptr<AdsAccessControlList> acl;
    EXPECT_EQ(queryInterface(object, acl), S_OK);
    return acl;
}

TEST(SecurityDescriptorModel, ShowsEntriesAsTheDirectoryInterfacesDo) {
    TableResolver resolver;
    auto model = makeSecurityDescriptorObject(storeDescriptor(), resolver);
    EXPECT_EQ(model->owner(), "RAVEN\\Domain Admins");
    auto acl = daclOf(*model);
    ASSERT_EQ(acl->aceCount(), 5);
    EXPECT_EQ(acl->aclRevision(), ACL_REVISION_DS);
    auto entries = entriesOf(*acl);
    ASSERT_EQ(entries.size(), 5u);

    EntryView deny = view(entries[0]);
    EXPECT_EQ(deny.type, ADS_ACETYPE_ACCESS_DENIED_OBJECT);
    EXPECT_EQ(deny.mask, 0x100);
    // Only the object type is present, hence 1, and the inherited object type below reads as empty
    // text.
    EXPECT_EQ(deny.flags, 1);
    EXPECT_EQ(deny.objectType, kSendAs) << "braced upper-case text";
    EXPECT_EQ(deny.inheritedObjectType, "");
    EXPECT_EQ(deny.trustee, "RAVEN\\vorn.user");

    EntryView full = view(entries[1]);
    EXPECT_EQ(full.type, ADS_ACETYPE_ACCESS_ALLOWED);
    EXPECT_EQ(full.mask, 0x000F01FF);
    EXPECT_EQ(full.flags, 0);
    EXPECT_EQ(full.objectType, "");

    EntryView receive = view(entries[2]);
    EXPECT_EQ(receive.type, ADS_ACETYPE_ACCESS_ALLOWED_OBJECT);
    EXPECT_EQ(receive.aceFlags, ADS_ACEFLAG_INHERIT_ACE);
    EXPECT_EQ(receive.objectType, kReceiveAs);

    EXPECT_EQ(view(entries[3]).trustee, "NT AUTHORITY\\Authenticated Users");
    EXPECT_EQ(view(entries[3]).aceFlags, ADS_ACEFLAG_INHERITED_ACE);
    EXPECT_EQ(view(entries[4]).trustee, "S-1-5-21-9-9-9-1000")
        << "a SID that names no account stays SID text";
}

TEST(SecurityDescriptorModel, AnUnchangedModelGivesBackTheSameDescriptor) {
    TableResolver resolver;
    SecurityDescriptor original = storeDescriptor();
    // A callback entry the model does not show is written back as it was read.
    Ace callback = Ace::allowed(wellknown::everyone(), ADS_RIGHT_DS_READ_PROP);
    // Ace::allowed() makes a plain entry, so the type is replaced afterwards to get a callback
    // entry.
    callback.type = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    callback.applicationData = {'a', 'r', 't', 'x'};
    original.dacl->add(callback);
    auto model = makeSecurityDescriptorObject(original, resolver);
    SecurityDescriptor back;
    ASSERT_EQ(securityDescriptorFromObject(*model, resolver, back), S_OK);
    EXPECT_EQ(back, original);
}

TEST(SecurityDescriptorModel, GrantingAsTheRightsToolDoes) {
    TableResolver resolver;
    auto model = makeSecurityDescriptorObject(storeDescriptor(), resolver);
    auto acl = daclOf(*model);

    // Fold the existing Receive-As entry of the account into a new one with a SID-text trustee.
    AdsAccessControlEntryPtr candidate;
    ASSERT_EQ(createAccessControlEntry(candidate), S_OK);
    EntryView fresh = view(candidate);
    EXPECT_EQ(fresh.mask, 0);
    EXPECT_EQ(fresh.trustee, "");
    // The union is 0x110, the mask expected in the written entry below.
    candidate->putAccessMask(0x100 | 0x10);
    candidate->putAceType(ADS_ACETYPE_ACCESS_ALLOWED_OBJECT);
    candidate->putAceFlags(ADS_ACEFLAG_INHERIT_ACE);
    candidate->putFlags(ADS_FLAG_OBJECT_TYPE_PRESENT);
    candidate->putObjectType(kReceiveAs);
    candidate->putTrustee("S-1-5-21-1-2-3-1104");

    auto entries = entriesOf(*acl);
    // Removal goes by the entry object, not by equal content. The list drops to four entries, the
    // repeated removal and the null leave it so, and addAce() brings it back to five.
    ASSERT_EQ(acl->removeAce(entries[2]), S_OK);
    EXPECT_EQ(acl->removeAce(entries[2]), E_INVALIDARG) << "no longer in the list";
    EXPECT_EQ(acl->removeAce(nullptr), E_POINTER);
    ASSERT_EQ(acl->addAce(candidate), S_OK);
    ASSERT_EQ(model->putDiscretionaryAcl(acl), S_OK);
    EXPECT_EQ(acl->aceCount(), 5);

    SecurityDescriptor written;
    ASSERT_EQ(securityDescriptorFromObject(*model, resolver, written), S_OK);
    ASSERT_EQ(written.dacl->aces.size(), 5u);
    // addAce() appends, so the new entry is last and is not put where the removed one stood.
    const Ace& added = written.dacl->aces.back();
    EXPECT_EQ(added, Ace::allowedObject(sidOfText("S-1-5-21-1-2-3-1104"), 0x110, guidOf(kReceiveAs),
                                        std::nullopt, CONTAINER_INHERIT_ACE));
    EXPECT_EQ(written.owner, storeDescriptor().owner) << "owner and group stay";
    // Removing position 2 moved the inherited entry up from 3 to 2.
    EXPECT_EQ(written.dacl->aces[2], storeDescriptor().dacl->aces[3]);
}

// The list holds the entry object itself and its values are read at conversion, so the mask set
// after addAce() counts. The type is never set: a fresh entry is written as a plain allowed one.
TEST(SecurityDescriptorModel, AnEntryChangedAfterAddingIsWrittenChanged) {
    TableResolver resolver;
    auto model = makeSecurityDescriptorObject(storeDescriptor(), resolver);
    auto acl = daclOf(*model);
    AdsAccessControlEntryPtr entry;
    createAccessControlEntry(entry);
    entry->putTrustee("Everyone");
    acl->addAce(entry);
    entry->putAccessMask(0x10);
    SecurityDescriptor written;
    ASSERT_EQ(securityDescriptorFromObject(*model, resolver, written), S_OK);
    EXPECT_EQ(written.dacl->aces.back(), Ace::allowed(wellknown::everyone(), 0x10));
}

// The walk must see all five entries although each is removed as it is met. An enumerator that
// indexed the live list would see original entries 0, 2 and 4 only, and count 3.
TEST(SecurityDescriptorModel, EnumerationIsASnapshot) {
    TableResolver resolver;
    auto model = makeSecurityDescriptorObject(storeDescriptor(), resolver);
    auto acl = daclOf(*model);
    std::shared_ptr<EnumVariant> e;
    ASSERT_EQ(acl->newEnum(e), S_OK);
    Variant v;
    int seen = 0;
    while (e->next(v) == S_OK) {
        ++seen;
        ASSERT_EQ(acl->removeAce(*v.object()), S_OK) << "removing while walking";
    }
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(acl->aceCount(), 0);
    EXPECT_EQ(e->next(v), S_FALSE);
    // The end of the walk also clears the variant, which until then held the last entry.
    EXPECT_TRUE(v.isEmpty());
}

TEST(SecurityDescriptorModel, RefusesWhatCannotBeWritten) {
    TableResolver resolver;
    // Each row has one bad part: the first two a trustee that cannot be resolved, the last two an
    // object type that is no GUID, while the flags claim one is present.
    struct {
        const char* trustee;
        const char* objectType;
        HRESULT status;
    } cases[] = {
        {"RAVEN\\nobody", kSendAs, E_NONE_MAPPED},
        {"S-1-x", kSendAs, E_NONE_MAPPED},
        {"RAVEN\\vorn.user", "not a guid", E_INVALIDARG},
        {"RAVEN\\vorn.user", "", E_INVALIDARG},
    };
    for (const auto& c : cases) {
        auto model = makeSecurityDescriptorObject(storeDescriptor(), resolver);
        auto acl = daclOf(*model);
        AdsAccessControlEntryPtr entry;
        createAccessControlEntry(entry);
        entry->putAceType(ADS_ACETYPE_ACCESS_ALLOWED_OBJECT);
        entry->putFlags(ADS_FLAG_OBJECT_TYPE_PRESENT);
        entry->putObjectType(c.objectType);
        entry->putTrustee(c.trustee);
        acl->addAce(entry);
        // Filled beforehand so that a partial write on failure would show.
        SecurityDescriptor out = storeDescriptor();
        const SecurityDescriptor before = storeDescriptor();
        EXPECT_EQ(securityDescriptorFromObject(*model, resolver, out), c.status)
            << c.trustee << " " << c.objectType;
        EXPECT_EQ(out, before) << "unchanged after a failure";
    }
    // An entry type that is none.
    auto model = makeSecurityDescriptorObject(storeDescriptor(), resolver);
    AdsAccessControlEntryPtr entry;
    createAccessControlEntry(entry);
    entry->putAceType(0x42);
    entry->putTrustee("Everyone");
    daclOf(*model)->addAce(entry);
    SecurityDescriptor out;
    EXPECT_EQ(securityDescriptorFromObject(*model, resolver, out), E_INVALIDARG);
}

TEST(SecurityDescriptorModel, ADescriptorWithoutDaclGetsAnEmptyList) {
    TableResolver resolver;
    SecurityDescriptor sd = storeDescriptor();
    // An absent DACL and an empty one differ in Windows access checks: the first grants everyone
    // access, the second nobody. The model shows both as an empty list, and here writing it with
    // one entry yields a present DACL.
    sd.dacl.reset();
    sd.control = 0;
    auto model = makeSecurityDescriptorObject(sd, resolver);
    auto acl = daclOf(*model);
    EXPECT_EQ(acl->aceCount(), 0);
    AdsAccessControlEntryPtr entry;
    createAccessControlEntry(entry);
    entry->putTrustee("BUILTIN\\Administrators");
    entry->putAccessMask(0x100);
    acl->addAce(entry);
    SecurityDescriptor out;
    ASSERT_EQ(securityDescriptorFromObject(*model, resolver, out), S_OK);
    ASSERT_TRUE(out.dacl.has_value());
    EXPECT_TRUE(out.control & SE_DACL_PRESENT);
    EXPECT_EQ(out.dacl->aces, std::vector<Ace>{Ace::allowed(wellknown::builtinAdministrators(), 0x100)});
}

TEST(SecurityDescriptorModel, InterfacesAreAskedFor) {
    TableResolver resolver;
    auto model = makeSecurityDescriptorObject(storeDescriptor(), resolver);
    DispatchPtr asDispatch = model;
    std::shared_ptr<AdsAccessControlList> notAList;
    EXPECT_EQ(queryInterface(asDispatch, notAList), E_NOINTERFACE);
    EXPECT_EQ(notAList, nullptr);
    // A wrong kind of object and a null pointer are told apart: E_NOINTERFACE against E_POINTER.
    EXPECT_EQ(model->putDiscretionaryAcl(asDispatch), E_NOINTERFACE);
    EXPECT_EQ(model->putDiscretionaryAcl(nullptr), E_POINTER);
    auto acl = daclOf(*model);
    EXPECT_EQ(acl->addAce(asDispatch), E_NOINTERFACE);
    EXPECT_EQ(acl->aceCount(), 5);
}

TEST(VariantKinds, TypesAndTextConversion) {
    struct {
        Variant v;
        VarType vt;
        const char* text; // nullptr: no text form
    } cases[] = {
        {Variant(), VT_EMPTY, nullptr},
        {Variant::fromText("CN=x"), VT_BSTR, "CN=x"},
        {Variant::fromOctets({1, 2}), VT_ARRAY | VT_UI1, nullptr},
        {Variant::fromArray({Variant::fromText("top")}), VT_ARRAY | VT_VARIANT, nullptr},
        {Variant::fromObject(nullptr), VT_DISPATCH, nullptr},
        {Variant::fromInt32(-5), VT_I4, "-5"},
        {Variant::fromInt64(1LL << 40), VT_I8, "1099511627776"},
        {Variant::fromBool(true), VT_BOOL, "True"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.vt(), c.vt);
        // The marker shows whether toText() touched its output. Empty, array and object variants
        // must fail and leave it alone.
        std::string text = "untouched";
        HRESULT hr = c.v.toText(text);
        if (c.text) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
            EXPECT_EQ(text, "untouched");
        }
    }
}

} // namespace

/*
 * Gives the logged-in account Send-As and Receive-As on a mail store by editing the store's access
 * list through ADSI. GrantRights() loads the security descriptor, UpdateSecurityDescriptor()
 * builds one allow entry per right and adds it after walking the existing entries, and the
 * descriptor is then put back and committed. The steps hand their results on through fields
 * (`object_`, `sdVariant_`, `securityDescriptor_`, `acl_`, `candidateAce_`, `userSid_`), so their
 * order matters.
 */
#include "MailStoreRights/Vorn/VornRights.h"

#include "platform/core/text.h"
#include "platform/security/access_mask.h"
#include "platform/security/sid.h"

namespace vorn {

namespace dir = platform::directory;
namespace sec = platform::security;

namespace {

// Access list entry types, flags and rights of a candidate entry.
constexpr std::int32_t ADS_ACETYPE_ACCESS_ALLOWED = 0;
constexpr std::int32_t ADS_ACETYPE_ACCESS_DENIED = 1;
constexpr std::int32_t ADS_ACETYPE_ACCESS_ALLOWED_OBJECT = 5;
constexpr std::int32_t ADS_ACETYPE_ACCESS_DENIED_OBJECT = 6;
constexpr std::int32_t ADS_ACEFLAG_INHERIT_ACE = 2;
constexpr std::int32_t ADS_FLAG_OBJECT_TYPE_PRESENT = 1;
// The bit stands for extended rights in general; the object type GUID of the entry tells which
// one.
constexpr std::int32_t kControlAccess = static_cast<std::int32_t>(sec::ADS_RIGHT_DS_CONTROL_ACCESS);

} // namespace

HRESULT CVornRights::GrantRights(const std::string& line, bool& granted) {
    VORN_TRACE("Entering CVornRights::GrantRights()", 0);
    granted = false;
    Initialize();

    // The SID found here becomes the trustee of both new entries and is what AceOverlaps()
    // compares existing trustees with, so it must be set before the access list is touched.
    HRESULT hr = GetLoggedInUserSid(userSid_);
    VORN_RETURN_IF_FAILED(hr, "GetLoggedInUserSid() failed");
    VORN_TRACE("GetLoggedInUserSid() returned user SID: " + userSid_, 0);

    storeDn_ = line;
    // A blank input line arrives here as an empty name, since the handler trims it but does not
    // skip it; it ends with E_INVALIDARG and the record "","0".
    if (storeDn_.empty()) {
        VORN_TRACE("Cannot check access for DN - empty string", E_INVALIDARG);
        return E_INVALIDARG;
    }
    if (userSid_.empty()) {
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
    // Put() changes only the ADSI property cache; without SetInfo() after it the directory would
    // never see the new list.
    hr = PutSDtoIADs();
    VORN_RETURN_IF_FAILED(hr, "PutSDtoIADs() failed");
    // The only write to the directory: a failure before it leaves the store as it was.
    hr = object_->setInfo();
    VORN_RETURN_IF_FAILED(hr, "IADs::SetInfo() failed");
    granted = true;
    return hr;
}

HRESULT CVornRights::GetSDFromIADs() {
    VORN_TRACE("Entering CVornRights::GetSDFromIADs()", 0);
    // One object serves every input line, so the previous store's descriptor is dropped first; a
    // failure below then leaves nothing stale for UpdateSecurityDescriptor() to edit.
    securityDescriptor_.reset();
    sdVariant_ = dir::Variant();
    if (!object_) {
        return E_FAIL;
    }
    HRESULT hr = object_->get("nTSecurityDescriptor", sdVariant_);
    VORN_RETURN_IF_FAILED(hr, "IADs::Get(nTSecurityDescriptor) failed");
    const dir::DispatchPtr* object = sdVariant_.object();
    if (object == nullptr) {
        VORN_TRACE("IADs::Get(nTSecurityDescriptor) returned bad variant type", sdVariant_.vt());
        return E_FAIL;
    }
    // Edits go through `securityDescriptor_` while PutSDtoIADs() puts `sdVariant_`, so both must
    // keep reaching the same descriptor object.
    hr = dir::queryInterface(*object, securityDescriptor_);
    VORN_RETURN_IF_FAILED(hr, "IDispatch::QueryInterface(IID_IADsSecurityDescriptor) failed");
    return hr;
}

HRESULT CVornRights::PutSDtoIADs() {
    VORN_TRACE("Entering CVornRights::PutSDtoIADs()", 0);
    if (!object_) {
        return E_FAIL;
    }
    const HRESULT hr = object_->put("nTSecurityDescriptor", sdVariant_);
    if (FAILED(hr)) {
        VORN_TRACE("IADs::Put(nTSecurityDescriptor) failed", hr);
    }
    return hr;
}

// Needs GetSDFromIADs() first. The two rights go through the single field `candidateAce_`, so each
// create must be followed by its own insert before the next create replaces the candidate.
HRESULT CVornRights::UpdateSecurityDescriptor() {
    VORN_TRACE("Entering CVornRights::UpdateSecurityDescriptor()", 0);
    if (!securityDescriptor_) {
        return E_INVALIDARG;
    }
    dir::DispatchPtr acl;
    HRESULT hr = securityDescriptor_->getDiscretionaryAcl(acl);
    VORN_RETURN_IF_FAILED(hr, "IADsSecurityDescriptor::get_DiscretionaryAcl() failed");
    hr = dir::queryInterface(acl, acl_);
    VORN_RETURN_IF_FAILED(hr, "IDispatch::QueryInterface(IID_IADsAccessControlList) failed");

    hr = CreateCandidateAce(sendAsGuid_, kControlAccess);
    VORN_RETURN_IF_FAILED(hr, "CreateCandidateAce(Send-As) failed");
    hr = InsertCandidateAce();
    VORN_RETURN_IF_FAILED(hr, "InsertCandidateAce(Send-As) failed");
    hr = CreateCandidateAce(receiveAsGuid_, kControlAccess);
    VORN_RETURN_IF_FAILED(hr, "CreateCandidateAce(Receive-As) failed");
    hr = InsertCandidateAce();
    VORN_RETURN_IF_FAILED(hr, "InsertCandidateAce(Receive-As) failed");

    hr = securityDescriptor_->putDiscretionaryAcl(std::static_pointer_cast<dir::Dispatch>(acl_));
    if (FAILED(hr)) {
        VORN_TRACE("IADsSecurityDescriptor::put_DiscretionaryAcl() failed", hr);
    }
    return hr;
}

// `rightGuid` has to be a reference to `sendAsGuid_` or `receiveAsGuid_`: the lookup inside fills
// those fields, and a copy made before the call would keep the old value.
HRESULT CVornRights::CreateCandidateAce(const sec::Guid& rightGuid, std::int32_t accessMask) {
    VORN_TRACE("Entering CVornRights::CreateCandidateAce()", 0);
    candidateAce_.reset();
    HRESULT hr = dir::createAccessControlEntry(candidateAce_);
    VORN_RETURN_IF_FAILED(hr, "CoCreateInstance(CLSID_AccessControlEntry) failed");
    // Looks both rights up afresh, which refills the field `rightGuid` refers to.
    hr = GetRelevantGuids();
    VORN_RETURN_IF_FAILED(hr, "GetRelevanGuids() failed");
    hr = candidateAce_->putAccessMask(accessMask);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::put_AccessMask() failed");
    // Type 5, flag 1 and the object type GUID belong together: the type makes room for a GUID, the
    // flag says it is present, and the GUID limits the entry to one right.
    hr = candidateAce_->putAceType(ADS_ACETYPE_ACCESS_ALLOWED_OBJECT);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::put_AceType() failed");
    hr = candidateAce_->putAceFlags(ADS_ACEFLAG_INHERIT_ACE);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::put_AceFlags() failed");
    hr = candidateAce_->putFlags(ADS_FLAG_OBJECT_TYPE_PRESENT);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::put_Flags() failed");
    std::string objectType;
    // The text form has 38 characters and a terminator, well within 260; a return of 0 means that
    // it did not fit.
    if (sec::stringFromGuid2(rightGuid, objectType, 260) == 0) {
        VORN_TRACE("StringFromGUID2() failed", 0);
        return E_FAIL;
    }
    hr = candidateAce_->putObjectType(objectType);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::put_ObjectType() failed");
    hr = candidateAce_->putTrustee(userSid_);
    if (FAILED(hr)) {
        VORN_TRACE("IADsAccessControlEntry::put_Trustee() failed", hr);
    }
    return hr;
}

// Expects a complete `candidateAce_` and a loaded `acl_`. Merging has to come before adding,
// because MergeAllowAces() could otherwise meet the candidate itself in the list and fold it into
// itself.
HRESULT CVornRights::InsertCandidateAce() {
    VORN_TRACE("Entering CVornRights::InsertCandidateAce()", 0);
    HRESULT hr = FindConflictingDenyAce();
    VORN_RETURN_IF_FAILED(hr, "FindConflictingDenyAce() failed");
    hr = MergeAllowAces();
    VORN_RETURN_IF_FAILED(hr, "MergeAllowAces() failed");
    dir::DispatchPtr entry;
    hr = dir::queryInterface(candidateAce_, entry);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::QueryInterface(IID_IDispatch) failed");
    hr = acl_->addAce(entry);
    if (FAILED(hr)) {
        VORN_TRACE("IADsAccessControlList::AddAce() failed", hr);
    }
    return hr;
}

// Hands the access entries of `acl_`, with their types, to `visit` until a visitor returns a
// value, a call fails or the list ends. `newEnumFailure` only words the trace, so that the log
// tells the two walks apart.
HRESULT CVornRights::WalkAccessList(const char* newEnumFailure, AceVisitor visit) {
    if (!acl_) {
        return E_POINTER;
    }
    std::shared_ptr<dir::EnumVariant> unknown;
    HRESULT hr = acl_->newEnum(unknown);
    VORN_RETURN_IF_FAILED(hr, newEnumFailure);
    std::shared_ptr<dir::EnumVariant> enumerator;
    hr = dir::queryInterface(unknown, enumerator);
    VORN_RETURN_IF_FAILED(hr, "IUnknown::QueryInterface(IID_IEnumVARIANT) failed");
    dir::Variant element;
    hr = enumerator->next(element);
    VORN_RETURN_IF_FAILED(hr, "IEnumVARIANT::Next() returned NO ACES");
    // The end of the list is S_FALSE, which is a success code, so the loop tests for S_OK exactly.
    // An empty list skips the loop and yields 1, as does a list walked to its end.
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
            // An empty optional means go on; any value, including 0, ends the walk and becomes its
            // result.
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
        hr = candidateAce_->getAccessMask(candidateMask);
    }
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_AccessMask() failed");
    // Masks collide when they share a bit: 0x130 against a candidate's 0x100 gives 0x100, while
    // 0x30 gives 0 and the walk goes on.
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
    HRESULT hr = candidateAce_->getAceType(candidateType);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_AceType() failed");
    // CreateCandidateAce() sets type 5, so deny entries and plain allow entries of type 0 are
    // passed over and stay in the list.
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
        hr = candidateAce_->getAccessMask(candidateMask);
    }
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_AccessMask() failed");
    // Existing bits are kept: an entry mask of 0x130 and a candidate mask of 0x100 give 0x130.
    // This comes before the removal, so a failure here leaves the old entry in the list.
    hr = candidateAce_->putAccessMask(candidateMask | entryMask);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::put_AccessMask() failed");
    dir::DispatchPtr entry;
    hr = dir::queryInterface(ace, entry);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::QueryInterface(IID_IDispatch) failed");
    hr = acl_->removeAce(entry);
    VORN_RETURN_IF_FAILED(hr, "IADsSecurityDescriptor::RemoveAce() failed");
    return std::nullopt;
}

HRESULT CVornRights::MergeAllowAces() {
    VORN_TRACE("Entering CVornRights::MergeAllowAces()", 0);
    return WalkAccessList("IADsSecurityDescriptor::get__NewEnum() failed", &CVornRights::VisitForMerge);
}

// Answers in the reverse of a truth value: 0 for an overlap, 1 for none, and a failure code when a
// property cannot be read. Callers must therefore test against 0, not with SUCCEEDED().
HRESULT CVornRights::AceOverlaps(const dir::AdsAccessControlEntryPtr& ace) {
    VORN_TRACE("Entering CVornRights::AceOverlaps()", 0);
    if (!ace || !candidateAce_) {
        return E_INVALIDARG;
    }
    std::int32_t entryType = 0;
    std::int32_t candidateType = 0;
    HRESULT hr = ace->getAceType(entryType);
    if (SUCCEEDED(hr)) {
        hr = candidateAce_->getAceType(candidateType);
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
            hr = candidateAce_->getFlags(candidateFlags);
        }
        VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_Flags() failed");
        // Equal flags are needed before the GUIDs can be compared; flags 3 (a second GUID, for the
        // inheriting class) against the candidate's 1 already count as different.
        if (entryFlags != candidateFlags) {
            return 1;
        }
        if ((entryFlags & ADS_FLAG_OBJECT_TYPE_PRESENT) != 0) {
            std::string entryObjectType;
            std::string candidateObjectType;
            hr = ace->getObjectType(entryObjectType);
            if (SUCCEEDED(hr)) {
                hr = candidateAce_->getObjectType(candidateObjectType);
            }
            VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_ObjectType() failed");
            // GUID text may differ in the case of its hex digits and still name the same right.
            if (!platform::equalsNoCase(entryObjectType, candidateObjectType)) {
                return 1;
            }
        }
    }

    std::string trustee;
    hr = ace->getTrustee(trustee);
    VORN_RETURN_IF_FAILED(hr, "IADsAccessControlEntry::get_Trustee() failed");
    std::string accountName;
    // The list gives trustees as account names while `userSid_` is a SID string, so the SID is
    // turned into a name first. The comparison below is exact, letter case included.
    hr = ConvertSidToNT4Name(userSid_, accountName);
    VORN_RETURN_IF_FAILED(hr, "ConvertSidToNT4Name() failed");
    return trustee == accountName ? 0 : 1;
}

} // namespace vorn

/*
 * Builds four security descriptors in memory and returns each as self-relative bytes paired with a
 * file name. The second starts as a copy of the first, so the first has to be complete before the
 * copy is taken; the other two are built on their own.
 */
#include "seeds.h"

#include "platform/security/access_mask.h"
#include "platform/security/security_descriptor.h"

namespace fuzz_security {

using namespace platform::security;

namespace {

Guid guid(const char* text) {
    Guid g;
    Guid::parse(text, g);
    return g;
}

// The status is dropped, so `sd` must be a descriptor that can be written.
std::vector<std::uint8_t> bytes(const SecurityDescriptor& sd) {
    std::vector<std::uint8_t> out;
    sd.toSelfRelative(out);
    return out;
}

} // namespace

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds() {
    const Sid domain(SECURITY_NT_AUTHORITY, {21, 1004336348, 1177238915, 682003330});
    const Sid account = domain.withRid(1105), admins = domain.withRid(512);
    const Guid sendAs = guid("ab721a54-1e2f-11d0-9819-00aa0040529b");
    const Guid receiveAs = guid("ab721a56-1e2f-11d0-9819-00aa0040529b");
    const Guid store = guid("3f2504e0-4f89-11d3-9a0c-0305e82c3301");

    SecurityDescriptor storeSd;
    storeSd.control = SE_DACL_PRESENT | SE_DACL_AUTO_INHERITED;
    storeSd.owner = admins;
    storeSd.group = admins;
    Acl dacl;
    dacl.add(Ace::deniedObject(domain.withRid(1106), ADS_RIGHT_DS_CONTROL_ACCESS, sendAs));
    // With no inherited object type, child containers of any class inherit this ACE; the next one
    // names `store` and reaches only that class.
    dacl.add(Ace::allowedObject(account, ADS_RIGHT_DS_CONTROL_ACCESS, sendAs, std::nullopt,
                                CONTAINER_INHERIT_ACE));
    dacl.add(
        Ace::allowedObject(account, ADS_RIGHT_DS_CONTROL_ACCESS, receiveAs, store, CONTAINER_INHERIT_ACE));
    dacl.add(
        Ace::allowed(wellknown::builtinAdministrators(), kDirectoryGenericMapping.genericAll, INHERITED_ACE));
    dacl.add(Ace::allowed(wellknown::authenticatedUsers(), kDirectoryGenericMapping.genericRead));
    storeSd.dacl = dacl;

    SecurityDescriptor audited = storeSd;
    // Made as a plain deny ACE, then retyped. The size stays a multiple of four: 8 bytes of header
    // and mask, 12 of SID and 8 of data give 28.
    Ace callback = Ace::denied(wellknown::everyone(), ADS_RIGHT_DS_WRITE_PROP);
    callback.type = ACCESS_DENIED_CALLBACK_ACE_TYPE;
    callback.applicationData = {'a', 'r', 't', 'x', 1, 2, 3, 4};
    audited.dacl->add(callback);
    Acl sacl;
    Ace audit = Ace::allowedObject(wellknown::everyone(), ADS_RIGHT_DS_CONTROL_ACCESS, sendAs, std::nullopt,
                                   FAILED_ACCESS_ACE_FLAG);
    audit.type = SYSTEM_AUDIT_OBJECT_ACE_TYPE;
    sacl.add(audit);
    audited.sacl = sacl;

    SecurityDescriptor nullDacl;
    // Present flag without an ACL means a NULL DACL, which grants everyone full access; an empty
    // DACL would grant nothing.
    nullDacl.control = SE_DACL_PRESENT;
    nullDacl.owner = wellknown::localSystem();
    nullDacl.group = wellknown::localSystem();

    SecurityDescriptor minimal;

    return {{"store.sd", bytes(storeSd)},
            {"audited.sd", bytes(audited)},
            {"null_dacl.sd", bytes(nullDacl)},
            {"minimal.sd", bytes(minimal)}};
}

} // namespace fuzz_security

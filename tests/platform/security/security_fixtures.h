#pragma once
// Accounts, GUIDs and descriptors shared by the security tests: a domain with one account, a mail
// store object, and the two extended rights the rights tool asks about.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/security/access_check.h"
#include "platform/security/guid.h"
#include "platform/security/security_descriptor.h"
#include "platform/security/sid.h"
#include "platform/security/token.h"

namespace security_test {

using namespace platform::security;

inline Guid guidOf(const char* text) {
    Guid g;
    if (FAILED(Guid::parse(text, g))) {
        throw std::invalid_argument(text);
    }
    return g;
}

inline Sid sidOf(const char* text) {
    Sid s;
    if (FAILED(Sid::fromString(text, s))) {
        throw std::invalid_argument(text);
    }
    return s;
}

inline Guid sendAs() {
    return guidOf("ab721a54-1e2f-11d0-9819-00aa0040529b");
}
inline Guid receiveAs() {
    return guidOf("ab721a56-1e2f-11d0-9819-00aa0040529b");
}
inline Guid storeObjectGuid() {
    return guidOf("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
}

inline Sid domain() {
    return sidOf("S-1-5-21-1004336348-1177238915-682003330");
}
inline Sid account() {
    return domain().withRid(1105);
}
inline Sid otherAccount() {
    return domain().withRid(1106);
}
inline Sid domainUsers() {
    return domain().withRid(wellknown::DOMAIN_GROUP_RID_USERS);
}
inline Sid domainAdmins() {
    return domain().withRid(wellknown::DOMAIN_GROUP_RID_ADMINS);
}
inline Sid exchangeServers() {
    return domain().withRid(1120);
}

// The account as it is after logging on to a member computer where it is a local administrator: an
// impersonation token at identification level (what ImpersonateSelf and OpenThreadToken give).
inline Token accountToken(bool localAdministrator = false) {
    std::vector<Sid> groups{domainUsers(), wellknown::everyone(), wellknown::authenticatedUsers(),
                            wellknown::builtinUsers()};
    if (localAdministrator) {
        groups.push_back(wellknown::builtinAdministrators());
    }
    return duplicateForImpersonation(Token::forAccount(account(), groups),
                                     ImpersonationLevel::Identification);
}

// The object type list the rights check builds: the store itself, then Send-As and Receive-As.
inline std::vector<ObjectTypeEntry> rightsList() {
    return {{ACCESS_OBJECT_GUID, storeObjectGuid()},
            {ACCESS_PROPERTY_SET_GUID, sendAs()},
            {ACCESS_PROPERTY_SET_GUID, receiveAs()}};
}

// A store's descriptor with owner Domain Admins, group Domain Admins and the given DACL entries.
inline SecurityDescriptor storeDescriptor(std::vector<Ace> aces) {
    SecurityDescriptor sd;
    sd.control = SE_DACL_PRESENT | SE_DACL_AUTO_INHERITED;
    sd.owner = domainAdmins();
    sd.group = domainAdmins();
    Acl acl;
    for (Ace& a : aces) {
        acl.add(std::move(a));
    }
    sd.dacl = std::move(acl);
    return sd;
}

inline std::vector<std::uint8_t> bytesOf(const SecurityDescriptor& sd) {
    std::vector<std::uint8_t> b;
    if (FAILED(sd.toSelfRelative(b))) {
        throw std::invalid_argument("descriptor cannot be written");
    }
    return b;
}

// A descriptor that holds every kind of part and ACE the parser knows, for round trips and fuzzing.
inline SecurityDescriptor richDescriptor() {
    SecurityDescriptor sd = storeDescriptor({
        Ace::deniedObject(otherAccount(), ADS_RIGHT_DS_CONTROL_ACCESS, sendAs()),
        Ace::allowedObject(account(), ADS_RIGHT_DS_CONTROL_ACCESS, sendAs(), std::nullopt,
                           CONTAINER_INHERIT_ACE),
        Ace::allowedObject(account(), ADS_RIGHT_DS_CONTROL_ACCESS, receiveAs(), storeObjectGuid()),
        Ace::allowedObject(exchangeServers(), ADS_RIGHT_DS_READ_PROP, std::nullopt, storeObjectGuid(),
                           CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE),
        Ace::allowed(domainAdmins(), kDirectoryGenericMapping.genericAll),
        Ace::denied(wellknown::anonymous(), ADS_RIGHT_DS_WRITE_PROP, INHERITED_ACE),
        Ace::allowed(wellknown::authenticatedUsers(), kDirectoryGenericMapping.genericRead),
    });
    Ace callback;
    callback.type = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    callback.mask = ADS_RIGHT_DS_READ_PROP;
    callback.sid = wellknown::everyone();
    callback.applicationData = {'a', 'r', 't', 'x', 0, 0, 0, 0};
    sd.dacl->add(callback);
    Acl sacl;
    Ace audit = Ace::allowed(wellknown::everyone(), ADS_RIGHT_DS_WRITE_PROP, FAILED_ACCESS_ACE_FLAG);
    audit.type = SYSTEM_AUDIT_ACE_TYPE;
    sacl.add(audit);
    Ace objectAudit = Ace::allowedObject(wellknown::everyone(), ADS_RIGHT_DS_CONTROL_ACCESS, sendAs(),
                                         std::nullopt, SUCCESSFUL_ACCESS_ACE_FLAG);
    objectAudit.type = SYSTEM_AUDIT_OBJECT_ACE_TYPE;
    sacl.add(objectAudit);
    sd.sacl = sacl;
    sd.control |= SE_SACL_PRESENT;
    return sd;
}

} // namespace security_test

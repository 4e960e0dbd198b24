// The access check with the object type list of the rights check: the store object at level 0, the
// Send-As and Receive-As rights at level 1, desired access control-access (0x100). The answer is
// true only for control access on the whole store or on both rights, and the order of the DACL
// decides against deny entries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security_fixtures.h"

namespace {

using namespace security_test;

const std::uint32_t CR = ADS_RIGHT_DS_CONTROL_ACCESS;

// Keeps two answers apart: hr tells whether the check could be carried out, status whether access
// was granted. A refusal is still S_OK, while malformed input gives a failing hr with status false
// and granted 0.
struct Outcome {
    HRESULT hr;
    bool status;
    std::uint32_t granted;
};

// The defaults form the rights check itself: control access on the three-node list, with no SID
// for principal self and no interest in the privileges used. Tests override only what they
// examine.
Outcome check(const SecurityDescriptor& sd, const Token& token, std::uint32_t desired = CR,
              const std::vector<ObjectTypeEntry>& list = rightsList(), const Sid* self = nullptr,
              PrivilegeSet* privileges = nullptr) {
    // The outputs start with values that a refusal must overwrite, true and a nonzero mask, so a
    // call that forgets to set them fails the tests. A length of 128 leaves room for the
    // privileges used here, as two of them need 32 bytes.
    std::uint32_t privilegeLength = 128, granted = 0xDEADBEEF;
    bool status = true;
    HRESULT hr = accessCheckByType(sd, self, token, desired, list, kDirectoryGenericMapping, privileges,
                                   privilegeLength, granted, status);
    return {hr, status, granted};
}

// The token the rights check uses for an account that is not in the domain's built-in
// Administrators group: the built-in Administrators SID turned deny-only.
Token restrictedTrustee(const Token& token) {
    const Sid disable[] = {wellknown::builtinAdministrators()};
    Token restricted;
    // EXPECT and not ASSERT, because the fatal form returns without a value and so works only in
    // functions returning void.
    EXPECT_EQ(createRestrictedToken(token, 0, disable, {}, {}, restricted), S_OK);
    return restricted;
}

// The entries stand in DACL order, and that order is part of the scenario, because the check works
// through them from first to last.
struct Scenario {
    const char* name;
    std::vector<Ace> aces;
    bool granted;
};

// Builds an entry whose object type limits it to one node of the list. Granted on a single right
// it does not reach the store; granted on both rights it does, since a parent is granted once all
// its children are.
Ace allowRight(const Sid& who, const Guid& right, std::uint8_t flags = 0) {
    return Ace::allowedObject(who, CR, right, std::nullopt, flags);
}
// The counterpart for deny entries. A deny on one right that is still ungranted there also keeps
// the store at the root from being granted.
Ace denyRight(const Sid& who, const Guid& right, std::uint8_t flags = 0) {
    return Ace::deniedObject(who, CR, right, std::nullopt, flags);
}

// No node of the list carries this GUID, so an entry naming it neither grants nor denies anything
// here.
const Guid kUnrelated = guidOf("bf967a86-0de6-11d0-a285-00aa003049e2");

std::vector<Scenario> scenarios() {
    const Sid me = account();
    // A deny counts only against access not yet granted when it is reached. With Send-As allowed,
    // then control access denied, then Receive-As allowed, the deny meets Receive-As while it is
    // still open, and the store is refused. With the same deny after both allows, both rights and
    // therefore the store are already granted, and the answer stays true. Inherit-only entries are
    // skipped whether they allow or deny, while entries marked as inherited count in full. An
    // empty list grants nothing.
    return {
        {"both rights by object ACEs", {allowRight(me, sendAs()), allowRight(me, receiveAs())}, true},
        {"both rights, in the other order", {allowRight(me, receiveAs()), allowRight(me, sendAs())}, true},
        {"only Receive-As", {allowRight(me, receiveAs())}, false},
        {"only Send-As", {allowRight(me, sendAs())}, false},
        {"one right through a group, one directly",
         {allowRight(domainUsers(), sendAs()), allowRight(me, receiveAs())},
         true},
        {"both rights through Authenticated Users",
         {allowRight(wellknown::authenticatedUsers(), sendAs()),
          allowRight(wellknown::authenticatedUsers(), receiveAs())},
         true},
        {"full control as all directory rights",
         {Ace::allowed(me, kDirectoryGenericMapping.genericAll)},
         true},
        {"full control as GENERIC_ALL", {Ace::allowed(me, GENERIC_ALL)}, true},
        {"control access without an object type", {Ace::allowed(me, CR)}, true},
        {"object ACE without object type applies to all", {Ace::allowedObject(me, CR, std::nullopt)}, true},
        {"object ACE naming the store object itself", {allowRight(me, storeObjectGuid())}, true},
        {"object ACE naming something else", {allowRight(me, kUnrelated)}, false},
        {"read property is not control access",
         {Ace::allowed(me, ADS_RIGHT_DS_READ_PROP | ADS_RIGHT_DS_WRITE_PROP)},
         false},
        {"rights granted to another account",
         {allowRight(otherAccount(), sendAs()), allowRight(otherAccount(), receiveAs())},
         false},
        {"deny of Send-As before the allows",
         {denyRight(me, sendAs()), allowRight(me, sendAs()), allowRight(me, receiveAs())},
         false},
        {"deny of Send-As for a group of the account before the allows",
         {denyRight(domainUsers(), sendAs()), allowRight(me, sendAs()), allowRight(me, receiveAs())},
         false},
        {"deny of Send-As before full control",
         {denyRight(wellknown::everyone(), sendAs()), Ace::allowed(me, kDirectoryGenericMapping.genericAll)},
         false},
        {"deny of Send-As for another account",
         {denyRight(otherAccount(), sendAs()), allowRight(me, sendAs()), allowRight(me, receiveAs())},
         true},
        {"deny of Send-As after both allows takes nothing back",
         {allowRight(me, sendAs()), allowRight(me, receiveAs()), denyRight(me, sendAs())},
         true},
        {"deny of control access after both allows takes nothing back",
         {allowRight(me, sendAs()), allowRight(me, receiveAs()), Ace::denied(me, CR)},
         true},
        {"deny of control access between the allows",
         {allowRight(me, sendAs()), Ace::denied(me, CR), allowRight(me, receiveAs())},
         false},
        {"deny of control access before full control",
         {Ace::denied(me, CR), Ace::allowed(me, GENERIC_ALL)},
         false},
        {"deny object ACE without object type before the allows",
         {Ace::deniedObject(me, CR, std::nullopt), allowRight(me, sendAs()), allowRight(me, receiveAs())},
         false},
        {"deny of another right before the allows",
         {Ace::denied(me, ADS_RIGHT_DS_WRITE_PROP), allowRight(me, sendAs()), allowRight(me, receiveAs())},
         true},
        {"deny of an unrelated object type before full control",
         {denyRight(me, kUnrelated), Ace::allowed(me, CR)},
         true},
        {"inherit-only allow is ignored for the object itself",
         {Ace::allowed(me, CR, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE)},
         false},
        {"inherit-only object allows are ignored",
         {allowRight(me, sendAs(), INHERIT_ONLY_ACE), allowRight(me, receiveAs(), INHERIT_ONLY_ACE)},
         false},
        {"inherit-only deny is ignored for the object itself",
         {denyRight(me, sendAs(), CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE), allowRight(me, sendAs()),
          allowRight(me, receiveAs())},
         true},
        {"inherited allows count like explicit ones",
         {allowRight(me, sendAs(), INHERITED_ACE), allowRight(me, receiveAs(), INHERITED_ACE)},
         true},
        {"no entries at all", {}, false},
    };
}

TEST(RightsCheck, MeaningOfTheAnswer) {
    const Token token = accountToken();
    for (const Scenario& s : scenarios()) {
        Outcome o = check(storeDescriptor(s.aces), token);
        EXPECT_EQ(o.hr, S_OK) << s.name;
        EXPECT_EQ(o.status, s.granted) << s.name;
        // A partial grant is not reported: with Send-As alone the mask is 0, because it describes
        // the root of the list and not the single rights.
        EXPECT_EQ(o.granted, s.granted ? CR : 0u) << s.name;
    }
}

TEST(RightsCheck, CallbackEntriesWithUnknownConditions) {
    Ace allowCallback = allowRight(account(), sendAs());
    // Only the type and the application data change; the SID, the mask and the object type stay as
    // allowRight set them.
    allowCallback.type = ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
    allowCallback.applicationData = {'a', 'r', 't', 'x'};
    Ace denyCallback = Ace::denied(account(), CR);
    denyCallback.type = ACCESS_DENIED_CALLBACK_ACE_TYPE;
    denyCallback.applicationData = {'a', 'r', 't', 'x'};
    const Token token = accountToken();
    // An allow entry whose condition cannot be decided is left out, so Receive-As stands alone and
    // the store is refused.
    EXPECT_FALSE(check(storeDescriptor({allowCallback, allowRight(account(), receiveAs())}), token).status);
    // A deny entry in the same position is taken as applying. Both outcomes lean towards refusal.
    EXPECT_FALSE(check(storeDescriptor({denyCallback, Ace::allowed(account(), CR)}), token).status);
}

TEST(RightsCheck, GrantOnlyThroughBuiltinAdministrators) {
    const SecurityDescriptor sd =
        storeDescriptor({allowRight(wellknown::builtinAdministrators(), sendAs()),
                         allowRight(wellknown::builtinAdministrators(), receiveAs())});
    // The argument decides whether the token holds the built-in Administrators group, the only SID
    // that this descriptor grants anything to.
    const Token localAdmin = accountToken(true);
    EXPECT_TRUE(check(sd, localAdmin).status);
    EXPECT_FALSE(check(sd, accountToken(false)).status);
    // The restricted copy keeps the SID as deny-only: the grant no longer reaches the account.
    const Token restricted = restrictedTrustee(localAdmin);
    Outcome o = check(sd, restricted);
    // Losing the grant is an ordinary refusal and not a failed call, so hr must still be S_OK.
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_FALSE(o.status);
    EXPECT_EQ(o.granted, 0u);
    // Full control through the group is taken away the same way.
    const SecurityDescriptor full =
        storeDescriptor({Ace::allowed(wellknown::builtinAdministrators(), GENERIC_ALL)});
    EXPECT_TRUE(check(full, localAdmin).status);
    EXPECT_FALSE(check(full, restricted).status);
}

TEST(RightsCheck, DenyOnlySidsStillMeetDenyEntries) {
    const Token restricted = restrictedTrustee(accountToken(true));
    const SecurityDescriptor sd =
        storeDescriptor({denyRight(wellknown::builtinAdministrators(), sendAs()),
                         allowRight(account(), sendAs()), allowRight(account(), receiveAs())});
    // The deny-only group still matches the deny of Send-As, which comes before the account's own
    // allow. Dropping the SID from the token instead of marking it would turn this answer into
    // true.
    EXPECT_FALSE(check(sd, restricted).status);
    // Without the deny entry the account's own grants stand.
    EXPECT_TRUE(check(storeDescriptor({allowRight(account(), sendAs()), allowRight(account(), receiveAs())}),
                      restricted)
                    .status);
}

// A group can take part in allow entries, in deny entries or in neither, depending on its
// attributes. Each row is checked against one descriptor that grants through the group and one
// that denies through it.
TEST(RightsCheck, GroupAttributesDecideWhichEntriesApply) {
    struct Case {
        const char* name;
        std::uint32_t attributes;
        bool allowApplies;
        bool denyApplies;
    };
    const Case cases[] = {
        {"enabled", kGroupEnabled, true, true},
        {"deny-only", SE_GROUP_USE_FOR_DENY_ONLY | SE_GROUP_MANDATORY, false, true},
        {"neither enabled nor deny-only", SE_GROUP_MANDATORY, false, false},
    };
    for (const Case& c : cases) {
        // A fresh token for each case keeps the groups added in earlier turns from piling up.
        Token token = accountToken();
        token.groups.push_back({exchangeServers(), c.attributes});
        const SecurityDescriptor allow = storeDescriptor(
            {allowRight(exchangeServers(), sendAs()), allowRight(exchangeServers(), receiveAs())});
        // The account's own full grant follows the group's deny, so the answer is false exactly
        // when the deny applies. That is why the expectation below is negated.
        const SecurityDescriptor deny =
            storeDescriptor({Ace::denied(exchangeServers(), CR), Ace::allowed(account(), CR)});
        EXPECT_EQ(check(allow, token).status, c.allowApplies) << c.name;
        EXPECT_EQ(check(deny, token).status, !c.denyApplies) << c.name;
    }
}

TEST(RightsCheck, DeniedUserSidOnlyMeetsDenyEntries) {
    // Here the user's own SID is turned deny-only, not one of its groups.
    const Sid disable[] = {account()};
    Token restricted;
    ASSERT_EQ(createRestrictedToken(accountToken(), 0, disable, {}, {}, restricted), S_OK);
    EXPECT_FALSE(check(storeDescriptor({Ace::allowed(account(), CR)}), restricted).status);
    // Grants through other enabled groups still work, so the token is not shut out altogether.
    EXPECT_TRUE(check(storeDescriptor({Ace::allowed(domainUsers(), CR)}), restricted).status);
    // The deny for the user is met before the group's allow is reached.
    EXPECT_FALSE(
        check(storeDescriptor({Ace::denied(account(), CR), Ace::allowed(domainUsers(), CR)}), restricted)
            .status);
}

TEST(RightsCheck, RestrictingSidsMustGrantToo) {
    // Restricting SIDs add a second pass over the DACL that looks only at them. Access needs a
    // grant in both passes.
    const Sid restrictTo[] = {account()};
    Token restricted;
    ASSERT_EQ(createRestrictedToken(accountToken(), 0, {}, {}, restrictTo, restricted), S_OK);
    // Granted to a group only: the pass over the restricting SIDs finds nothing.
    EXPECT_FALSE(check(storeDescriptor({Ace::allowed(domainUsers(), CR)}), restricted).status);
    // The account is both the user of the token and a restricting SID, so one entry satisfies both
    // passes.
    EXPECT_TRUE(check(storeDescriptor({Ace::allowed(account(), CR)}), restricted).status);
    // The same descriptor with the unrestricted token shows that the refusal above comes from the
    // second pass alone.
    EXPECT_TRUE(check(storeDescriptor({Ace::allowed(domainUsers(), CR)}), accountToken()).status);
    // Asked for everything, the token gets what both passes grant.
    const SecurityDescriptor both = storeDescriptor({Ace::allowed(domainUsers(), CR | ADS_RIGHT_DS_READ_PROP),
                                                     Ace::allowed(account(), ADS_RIGHT_DS_READ_PROP)});
    // The normal pass grants CR and read property through the group. The restricted pass sees only
    // the account's entry, which grants read property. What they share is read property.
    EXPECT_EQ(check(both, restricted, MAXIMUM_ALLOWED).granted, ADS_RIGHT_DS_READ_PROP);
    EXPECT_EQ(check(both, accountToken(), MAXIMUM_ALLOWED).granted, CR | ADS_RIGHT_DS_READ_PROP);
}

TEST(RightsCheck, PrincipalSelfStandsForTheGivenSid) {
    const SecurityDescriptor sd = storeDescriptor({Ace::allowed(wellknown::principalSelf(), CR)});
    const Token token = accountToken();
    const Sid me = account(), other = otherAccount();
    // Without a given SID the principal self entry matches nobody.
    EXPECT_FALSE(check(sd, token).status);
    EXPECT_TRUE(check(sd, token, CR, rightsList(), &me).status);
    // A SID is given, but the token does not hold it, so the entry does not apply to this caller.
    EXPECT_FALSE(check(sd, token, CR, rightsList(), &other).status);
}

// Grants move both ways in the tree: down from a node to everything below it, and up to a parent
// once all its children have the right.
TEST(RightsCheck, DeeperTreesGrantAParentWhenAllChildrenAreGranted) {
    const Guid set = guidOf("e48d0154-bcf8-11d1-8702-00c04fb96050"),
               a = guidOf("bf967950-0de6-11d0-a285-00aa003049e2"),
               b = guidOf("bf967953-0de6-11d0-a285-00aa003049e2"),
               other = guidOf("59ba2f42-79a2-11d0-9020-00c04fc2d3cf");
    // The property set holds a and b, and other stands beside it. The root therefore needs the
    // set, or both of its properties, and other as well.
    const std::vector<ObjectTypeEntry> list = {
        {0, storeObjectGuid()}, {1, set}, {2, a}, {2, b}, {1, other},
    };
    const Token token = accountToken();
    const std::uint32_t RP = ADS_RIGHT_DS_READ_PROP;
    auto allow = [&](const Guid& g) { return Ace::allowedObject(account(), RP, g); };
    // a and b complete the set, but other is still open, so the root is not reached.
    EXPECT_FALSE(check(storeDescriptor({allow(a), allow(b)}), token, RP, list).status);
    EXPECT_TRUE(check(storeDescriptor({allow(a), allow(b), allow(other)}), token, RP, list).status);
    EXPECT_TRUE(check(storeDescriptor({allow(set), allow(other)}), token, RP, list).status);
    // b is missing, so the set stays ungranted and the root with it, although other is granted.
    EXPECT_FALSE(check(storeDescriptor({allow(a), allow(other)}), token, RP, list).status);
    // A deny on a property meets the right while it is still ungranted there.
    EXPECT_FALSE(check(storeDescriptor({Ace::deniedObject(account(), RP, b), allow(set), allow(other)}),
                       token, RP, list)
                     .status);
    // The allow on the set has already reached b, so the deny that follows comes too late. In the
    // check before this one the same deny stood first and won.
    EXPECT_TRUE(check(storeDescriptor({allow(set), Ace::deniedObject(account(), RP, b), allow(other)}), token,
                      RP, list)
                    .status);
    // A deny on the property set after only one of its properties was granted.
    EXPECT_FALSE(
        check(storeDescriptor({allow(a), Ace::deniedObject(account(), RP, set), allow(b), allow(other)}),
              token, RP, list)
            .status);
}

// With an empty list there is no node to match an object type against, so typed entries drop out.
TEST(AccessCheck, WithoutAListObjectAcesWithATypeAreIgnored) {
    const Token token = accountToken();
    EXPECT_FALSE(check(storeDescriptor({allowRight(account(), sendAs()), allowRight(account(), receiveAs())}),
                       token, CR, {})
                     .status);
    // The typed deny is skipped as well, which lets the untyped allow after it grant the request.
    EXPECT_TRUE(
        check(storeDescriptor({denyRight(account(), sendAs()), Ace::allowed(account(), CR)}), token, CR, {})
            .status);
    // An object entry without a type acts like a plain one and so counts even without a list.
    EXPECT_TRUE(
        check(storeDescriptor({Ace::allowedObject(account(), CR, std::nullopt)}), token, CR, {}).status);
}

TEST(AccessCheck, AbsentNullAndEmptyDacls) {
    const Token token = accountToken();
    SecurityDescriptor none = storeDescriptor({});
    // Two forms of having no DACL are built from this: none at all, and one flagged as present but
    // null. Both grant access. A present DACL without entries is the opposite case and refuses.
    none.dacl.reset();
    none.control = 0;
    SecurityDescriptor nullDacl = none;
    nullDacl.control = SE_DACL_PRESENT;
    EXPECT_TRUE(check(none, token).status);
    EXPECT_TRUE(check(nullDacl, token).status);
    EXPECT_FALSE(check(storeDescriptor({}), token).status);
}

TEST(AccessCheck, OwnerIsImplicitlyGrantedReadControlAndWriteDac) {
    const Token token = accountToken();
    SecurityDescriptor owned = storeDescriptor({});
    owned.owner = account();
    EXPECT_TRUE(check(owned, token, READ_CONTROL | WRITE_DAC).status);
    // The implicit grant does not include WRITE_OWNER, and a request counts as granted only when
    // every bit in it is.
    EXPECT_FALSE(check(owned, token, READ_CONTROL | WRITE_OWNER).status);
    // The fixture's default owner is not in this token, so the implicit grant does not apply.
    EXPECT_FALSE(check(storeDescriptor({}), token, READ_CONTROL).status);
    // An OWNER RIGHTS entry replaces the implicit grant and applies to the owner.
    SecurityDescriptor ownerRights = storeDescriptor({Ace::allowed(wellknown::ownerRights(), READ_CONTROL)});
    ownerRights.owner = account();
    EXPECT_TRUE(check(ownerRights, token, READ_CONTROL).status);
    // The entry grants READ_CONTROL only. WRITE_DAC, which the owner would otherwise have had, is
    // gone.
    EXPECT_FALSE(check(ownerRights, token, WRITE_DAC).status);
    // The entry itself stays the same; it stops applying because the token no longer holds the
    // owner's SID.
    ownerRights.owner = otherAccount();
    EXPECT_FALSE(check(ownerRights, token, READ_CONTROL).status);
}

TEST(AccessCheck, PrivilegesGrantSystemSecurityAndOwnership) {
    Token token = accountToken();
    const SecurityDescriptor sd = storeDescriptor({Ace::allowed(account(), READ_CONTROL)});
    EXPECT_FALSE(check(sd, token, ACCESS_SYSTEM_SECURITY | READ_CONTROL).status);
    EXPECT_FALSE(check(sd, token, WRITE_OWNER).status);
    // The order matters further down, where index 0 is taken to be the security privilege.
    token.privileges = {{std::string(SE_SECURITY_NAME), SE_PRIVILEGE_ENABLED},
                        {std::string(SE_TAKE_OWNERSHIP_NAME), SE_PRIVILEGE_ENABLED}};
    PrivilegeSet used;
    Outcome o = check(sd, token, ACCESS_SYSTEM_SECURITY | READ_CONTROL, rightsList(), nullptr, &used);
    EXPECT_TRUE(o.status);
    EXPECT_EQ(o.granted, ACCESS_SYSTEM_SECURITY | READ_CONTROL);
    // Take-ownership is enabled too but is not listed, since WRITE_OWNER was not requested. Only
    // privileges the check needed are reported.
    ASSERT_EQ(used.privileges.size(), 1u);
    EXPECT_EQ(used.privileges[0].name, SE_SECURITY_NAME);
    EXPECT_TRUE(used.privileges[0].attributes & SE_PRIVILEGE_USED_FOR_ACCESS);
    EXPECT_TRUE(check(sd, token, WRITE_OWNER).status);
    // Without the privilege an entry cannot grant ACCESS_SYSTEM_SECURITY, not even to MAXIMUM_ALLOWED.
    const Token plain = accountToken();
    const SecurityDescriptor withSystemSecurity =
        storeDescriptor({Ace::allowed(account(), ACCESS_SYSTEM_SECURITY | READ_CONTROL)});
    EXPECT_FALSE(check(withSystemSecurity, plain, ACCESS_SYSTEM_SECURITY).status);
    // With MAXIMUM_ALLOWED the bit is dropped from the result, and the rest of the entry still
    // counts.
    EXPECT_EQ(check(withSystemSecurity, plain, MAXIMUM_ALLOWED).granted, READ_CONTROL);
    // A privilege that is present but not enabled does nothing.
    token.privileges[0].attributes = 0;
    EXPECT_FALSE(check(sd, token, ACCESS_SYSTEM_SECURITY).status);
}

TEST(AccessCheck, PrivilegeSetBufferMustHoldWhatIsUsed) {
    Token token = accountToken();
    token.privileges = {{std::string(SE_SECURITY_NAME), SE_PRIVILEGE_ENABLED},
                        {std::string(SE_TAKE_OWNERSHIP_NAME), SE_PRIVILEGE_ENABLED}};
    const SecurityDescriptor sd = storeDescriptor({Ace::allowed(account(), CR)});
    // A PRIVILEGE_SET takes 8 bytes for its count and control fields and 12 for each privilege, so
    // 20 bytes hold one entry and 19 are one too few.
    std::uint32_t length = 19, granted = 1;
    bool status = true;
    // Control access uses no privilege, yet the call still demands room for one entry. The length
    // is checked whatever was requested.
    EXPECT_EQ(accessCheckByType(sd, nullptr, token, CR, rightsList(), kDirectoryGenericMapping, nullptr,
                                length, granted, status),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 20u);
    EXPECT_FALSE(status);
    length = 20;
    // This request uses both privileges, so 8 + 2 * 12 = 32 bytes are needed, and the length
    // returned says so.
    EXPECT_EQ(accessCheckByType(sd, nullptr, token, ACCESS_SYSTEM_SECURITY | WRITE_OWNER, rightsList(),
                                kDirectoryGenericMapping, nullptr, length, granted, status),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 32u);
}

TEST(AccessCheck, MaximumAllowedReportsEverythingGranted) {
    const Token token = accountToken();
    const SecurityDescriptor sd =
        storeDescriptor({Ace::denied(account(), ADS_RIGHT_DS_WRITE_PROP),
                         Ace::allowed(account(), ADS_RIGHT_DS_READ_PROP | ADS_RIGHT_DS_WRITE_PROP),
                         allowRight(account(), sendAs()), allowRight(account(), receiveAs()),
                         denyRight(account(), receiveAs())});
    Outcome o = check(sd, token, MAXIMUM_ALLOWED);
    EXPECT_TRUE(o.status);
    // Write property is denied before its allow and drops out. Control access comes from the two
    // rights together, and the deny on Receive-As arrives after it was granted.
    EXPECT_EQ(o.granted, ADS_RIGHT_DS_READ_PROP | CR);
    EXPECT_TRUE(check(sd, token, MAXIMUM_ALLOWED | CR).status);
    // Bits named beside MAXIMUM_ALLOWED remain required, so a single one that is missing makes the
    // whole request fail.
    EXPECT_FALSE(check(sd, token, MAXIMUM_ALLOWED | ADS_RIGHT_DS_WRITE_PROP).status);
    // Only one of the two rights: control access is not granted on the store.
    Outcome one = check(storeDescriptor({allowRight(account(), sendAs())}), token, MAXIMUM_ALLOWED);
    // When nothing at all is granted on the store, even MAXIMUM_ALLOWED ends in a refusal with an
    // empty mask.
    EXPECT_FALSE(one.status);
    EXPECT_EQ(one.granted, 0u);
    // A deny on one right blocks it for the whole store.
    Outcome denied = check(storeDescriptor({denyRight(account(), sendAs()),
                                            Ace::allowed(account(), CR | ADS_RIGHT_DS_READ_PROP)}),
                           token, MAXIMUM_ALLOWED);
    // The deny on Send-As keeps the later control access from covering the whole store, but it
    // does not touch read property.
    EXPECT_EQ(denied.granted, ADS_RIGHT_DS_READ_PROP);
    // Restricted to the BA group's deny-only state.
    const SecurityDescriptor viaAdmins =
        storeDescriptor({Ace::allowed(wellknown::builtinAdministrators(), GENERIC_ALL)});
    // GENERIC_ALL in the entry is mapped, so the result names the directory rights and not the
    // generic bit.
    EXPECT_EQ(check(viaAdmins, accountToken(true), MAXIMUM_ALLOWED).granted,
              kDirectoryGenericMapping.genericAll);
    EXPECT_FALSE(check(viaAdmins, restrictedTrustee(accountToken(true)), MAXIMUM_ALLOWED).status);
}

TEST(AccessCheck, FailuresOfTheCallItself) {
    const SecurityDescriptor good = storeDescriptor({Ace::allowed(account(), CR)});
    // Each copy gets exactly one defect, so a failing case points to a single cause. The original
    // must stay intact, as the last check expects it to succeed.
    SecurityDescriptor noOwner = good, noGroup = good, broken = good;
    noOwner.owner.reset();
    noGroup.group.reset();
    broken.dacl->aces[0].type = 0x40;
    Token primary = accountToken();
    primary.type = TokenType::Primary;
    Token anonymous = accountToken();
    anonymous.impersonationLevel = ImpersonationLevel::Anonymous;
    const Guid g = storeObjectGuid();
    struct Case {
        const char* name;
        SecurityDescriptor sd;
        Token token;
        std::uint32_t desired;
        std::vector<ObjectTypeEntry> list;
        std::uint32_t error;
    };
    // The list cases fix the rules for levels: the first entry is at level 0, no other entry is, a
    // level may rise by only one at a time, and 4 is the deepest. A generic right must be mapped
    // by the caller before it is requested.
    const Case cases[] = {
        {"primary token", good, primary, CR, rightsList(), ERROR_NO_IMPERSONATION_TOKEN},
        {"anonymous level", good, anonymous, CR, rightsList(), ERROR_BAD_IMPERSONATION_LEVEL},
        {"no owner", noOwner, accountToken(), CR, rightsList(), ERROR_INVALID_SECURITY_DESCR},
        {"no group", noGroup, accountToken(), CR, rightsList(), ERROR_INVALID_SECURITY_DESCR},
        {"ACE of no known type", broken, accountToken(), CR, rightsList(), ERROR_INVALID_SECURITY_DESCR},
        {"generic right desired", good, accountToken(), GENERIC_ALL, rightsList(), ERROR_GENERIC_NOT_MAPPED},
        {"list starts below the root", good, accountToken(), CR, {{1, g}}, ERROR_INVALID_PARAMETER},
        {"second root",
         good,
         accountToken(),
         CR,
         {{0, g}, {1, sendAs()}, {0, receiveAs()}},
         ERROR_INVALID_PARAMETER},
        {"level skipped", good, accountToken(), CR, {{0, g}, {2, sendAs()}}, ERROR_INVALID_PARAMETER},
        {"too deep",
         good,
         accountToken(),
         CR,
         {{0, g}, {1, g}, {2, g}, {3, g}, {4, g}, {5, g}},
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        Outcome o = check(c.sd, c.token, c.desired, c.list);
        EXPECT_EQ(o.hr, HRESULT_FROM_WIN32(c.error)) << c.name;
        // A failed call must also clear its outputs, so that a caller reading only status or
        // granted sees a refusal.
        EXPECT_FALSE(o.status) << c.name;
        EXPECT_EQ(o.granted, 0u) << c.name;
    }
    // Four levels below the root are allowed.
    EXPECT_EQ(check(good, accountToken(), CR, {{0, g}, {1, g}, {2, g}, {3, g}, {4, g}}).hr, S_OK);
}

TEST(AccessCheck, ParsedDescriptorGivesTheSameAnswer) {
    SecurityDescriptor parsed;
    // The descriptor goes through its binary form and back. The fatal ASSERT stops here on a parse
    // failure, since the check below would then run on an unfilled descriptor.
    ASSERT_EQ(SecurityDescriptor::parse(bytesOf(richDescriptor()), parsed), S_OK);
    // The account holds Send-As directly and Receive-As; the deny for another account does not matter.
    EXPECT_TRUE(check(parsed, accountToken()).status);
}

} // namespace

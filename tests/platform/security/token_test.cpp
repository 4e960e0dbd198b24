// Tokens: restricted copies and the membership test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security_fixtures.h"

namespace {

using namespace security_test;

// Runs createRestrictedToken and checkTokenMembership on small fixture tokens and compares groups,
// privileges and answers with expected values. The restriction tests pass in an original token and
// inspect the copy that comes back in the last argument. The membership tests first set the result
// bool to the opposite of what they expect, so an answer that was not written shows up. The lookup
// helper returns a pointer into the list it was given, or null when the SID is absent, which lets
// a test check attributes as well as absence; the pointer is good for as long as that list is
// unchanged.
const SidAndAttributes* find(const std::vector<SidAndAttributes>& list, const Sid& sid) {
    for (const auto& e : list) {
        if (e.sid == sid) {
            return &e;
        }
    }
    return nullptr;
}

TEST(RestrictedToken, DisabledSidsBecomeDenyOnlyAndStayInTheToken) {
    const Token original = accountToken(true);
    // One SID the token holds and one it does not, so a single call covers both the change of a
    // group and the ignoring of an unknown SID.
    const Sid disable[] = {wellknown::builtinAdministrators(), wellknown::localSystem()};
    Token restricted;
    ASSERT_EQ(createRestrictedToken(original, 0, disable, {}, {}, restricted), S_OK);

    const SidAndAttributes* admins = find(restricted.groups, wellknown::builtinAdministrators());
    ASSERT_NE(admins, nullptr);
    // A deny-only group can still match deny entries but no longer grants access. Dropping it from
    // the list instead would let the account past entries that deny Administrators.
    EXPECT_TRUE(admins->attributes & SE_GROUP_USE_FOR_DENY_ONLY);
    EXPECT_FALSE(admins->attributes & SE_GROUP_ENABLED);
    // The mandatory bit has to survive, which shows that the attributes are edited and not
    // overwritten.
    EXPECT_TRUE(admins->attributes & SE_GROUP_MANDATORY);
    // Everything else is as it was; a SID the token does not hold is not added.
    EXPECT_EQ(restricted.groups.size(), original.groups.size());
    // Both lookups are dereferenced directly, so this line relies on the fixture token holding
    // domainUsers and on the copy keeping it.
    EXPECT_EQ(*find(restricted.groups, domainUsers()), *find(original.groups, domainUsers()));
    EXPECT_EQ(find(restricted.groups, wellknown::localSystem()), nullptr);
    EXPECT_EQ(restricted.user, original.user);
    EXPECT_EQ(restricted.type, original.type);
    EXPECT_EQ(restricted.impersonationLevel, original.impersonationLevel);
    // Being restricted refers to the list of restricting SIDs. None was passed here, so deny-only
    // groups by themselves do not count.
    EXPECT_FALSE(restricted.isRestricted());
}

TEST(RestrictedToken, PrivilegesAreRemovedByNameOrAllButChangeNotify) {
    Token original = accountToken();
    // Two enabled privileges and one that is held but disabled, so removal is tried on both
    // states.
    original.privileges = {{std::string(SE_CHANGE_NOTIFY_NAME), SE_PRIVILEGE_ENABLED},
                           {std::string(SE_SECURITY_NAME), SE_PRIVILEGE_ENABLED},
                           {std::string(SE_TAKE_OWNERSHIP_NAME), 0}};
    // The second name is not held by the token. The call still returns S_OK and takes away one
    // entry, leaving 3 - 1 = 2.
    const std::string remove[] = {std::string(SE_SECURITY_NAME), "SeNoSuchPrivilege"};
    Token t;
    ASSERT_EQ(createRestrictedToken(original, 0, {}, remove, {}, t), S_OK);
    ASSERT_EQ(t.privileges.size(), 2u);
    EXPECT_FALSE(t.hasEnabledPrivilege(SE_SECURITY_NAME));
    // This starts from the original again, not from the previous copy, and reuses t for the
    // result. All three privileges are candidates and one is left.
    ASSERT_EQ(createRestrictedToken(original, DISABLE_MAX_PRIVILEGE, {}, {}, {}, t), S_OK);
    ASSERT_EQ(t.privileges.size(), 1u);
    EXPECT_EQ(t.privileges[0].name, SE_CHANGE_NOTIFY_NAME);
}

TEST(RestrictedToken, RestrictingSidsOfARestrictedTokenAreNarrowedOnly) {
    const Sid first[] = {account(), domainUsers()};
    Token once, twice, kept;
    ASSERT_EQ(createRestrictedToken(accountToken(), 0, {}, {}, first, once), S_OK);
    ASSERT_EQ(once.restrictedSids.size(), 2u);
    // The caller passes bare SIDs; the enabled attribute is added while the copy is made.
    EXPECT_EQ(once.restrictedSids[0].attributes & SE_GROUP_ENABLED, SE_GROUP_ENABLED);
    // The new list is intersected with the old one: {account, domainUsers} and {domainUsers,
    // everyone} share domainUsers, so everyone cannot widen the token.
    const Sid second[] = {domainUsers(), wellknown::everyone()};
    ASSERT_EQ(createRestrictedToken(once, 0, {}, {}, second, twice), S_OK);
    ASSERT_EQ(twice.restrictedSids.size(), 1u);
    EXPECT_EQ(twice.restrictedSids[0].sid, domainUsers());
    // An empty list means no further narrowing. It is not intersected, which would have left
    // nothing.
    ASSERT_EQ(createRestrictedToken(once, 0, {}, {}, {}, kept), S_OK);
    EXPECT_EQ(kept.restrictedSids, once.restrictedSids);
}

TEST(RestrictedToken, UnmodelledFlagsAreRefused) {
    // The output starts as a filled token, so a refused call that cleared or half wrote it would
    // differ from the saved copy.
    Token out = accountToken();
    const Token before = out;
    for (std::uint32_t flags : {LUA_TOKEN, WRITE_RESTRICTED, 0x10u}) {
        EXPECT_EQ(createRestrictedToken(accountToken(true), flags, {}, {}, {}, out),
                  HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(out, before);
    }
    EXPECT_EQ(createRestrictedToken(accountToken(), SANDBOX_INERT, {}, {}, {}, out), S_OK);
    EXPECT_TRUE(out.sandboxInert);
}

TEST(TokenMembership, EnabledSidsOnly) {
    Token token = accountToken(true);
    token.groups.push_back({exchangeServers(), SE_GROUP_MANDATORY}); // present, not enabled
    const Sid disable[] = {wellknown::builtinAdministrators()};
    Token restricted;
    ASSERT_EQ(createRestrictedToken(token, 0, disable, {}, {}, restricted), S_OK);
    // everyone is in both lists of the resulting token, while otherAccount is in the restricting
    // list alone.
    const Sid restrictTo[] = {account(), wellknown::everyone(), otherAccount()};
    Token restricting;
    ASSERT_EQ(createRestrictedToken(token, 0, {}, {}, restrictTo, restricting), S_OK);

    struct Case {
        const char* name;
        // A reference, so the three tokens must outlive the table of cases.
        const Token& token;
        Sid sid;
        bool member;
    };
    // A restricting token needs two hits: the SID enabled among the user and groups, and the SID
    // among the restricting ones. domainUsers passes the first and fails the second, otherAccount
    // the reverse, and both give false.
    const Case cases[] = {
        {"user SID", token, account(), true},
        {"enabled group", token, domainUsers(), true},
        {"built-in Administrators", token, wellknown::builtinAdministrators(), true},
        {"group present but not enabled", token, exchangeServers(), false},
        {"SID not in the token", token, otherAccount(), false},
        {"deny-only group", restricted, wellknown::builtinAdministrators(), false},
        {"other groups of the restricted copy", restricted, domainUsers(), true},
        {"in both lists of a restricting token", restricting, wellknown::everyone(), true},
        {"not among the restricting SIDs", restricting, domainUsers(), false},
        {"user SID among the restricting SIDs", restricting, account(), true},
        {"restricting SID the account does not hold", restricting, otherAccount(), false},
    };
    for (const Case& c : cases) {
        bool member = !c.member;
        EXPECT_EQ(checkTokenMembership(c.token, c.sid, member), S_OK) << c.name;
        EXPECT_EQ(member, c.member) << c.name;
    }
}

TEST(TokenMembership, NeedsAnImpersonationToken) {
    Token primary = Token::forAccount(account(), std::vector<Sid>{wellknown::builtinAdministrators()});
    bool member = true;
    EXPECT_EQ(checkTokenMembership(primary, wellknown::builtinAdministrators(), member),
              HRESULT_FROM_WIN32(ERROR_NO_IMPERSONATION_TOKEN));
    EXPECT_FALSE(member);
    // Anonymous is too low a level to be queried, while Identification further down is enough.
    Token anonymous = duplicateForImpersonation(primary, ImpersonationLevel::Anonymous);
    member = true;
    EXPECT_EQ(checkTokenMembership(anonymous, wellknown::builtinAdministrators(), member),
              HRESULT_FROM_WIN32(ERROR_BAD_IMPERSONATION_LEVEL));
    EXPECT_FALSE(member);
    Token identification = duplicateForImpersonation(primary, ImpersonationLevel::Identification);
    // member is still false from the check above, so the true expected next must come from this
    // call.
    EXPECT_EQ(checkTokenMembership(identification, wellknown::builtinAdministrators(), member), S_OK);
    EXPECT_TRUE(member);
}

} // namespace

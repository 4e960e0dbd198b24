#include "platform/security/token.h"

#include <algorithm>
#include <utility>

namespace platform::security {

namespace {

bool contains(std::span<const Sid> sids, const Sid& sid) {
    return std::find(sids.begin(), sids.end(), sid) != sids.end();
}

void makeDenyOnly(SidAndAttributes& entry) {
    entry.attributes |= SE_GROUP_USE_FOR_DENY_ONLY;
    entry.attributes &= ~(SE_GROUP_ENABLED | SE_GROUP_ENABLED_BY_DEFAULT);
}

// Whether one SID of a token's list answers an ACE: enabled SIDs for every ACE, deny-only SIDs for
// deny ACEs only, SIDs that are neither not at all.
bool entryMatches(const SidAndAttributes& entry, const Sid& sid, bool forDeny, bool isUser) {
    if (entry.sid != sid) {
        return false;
    }
    if (entry.attributes & SE_GROUP_USE_FOR_DENY_ONLY) {
        return forDeny;
    }
    // The user SID carries no enabled flag: it is always used unless it was made deny-only.
    return isUser || (entry.attributes & SE_GROUP_ENABLED) != 0;
}

} // namespace

Token Token::forAccount(Sid user, std::span<const Sid> groups) {
    Token t;
    t.user = {std::move(user), 0};
    for (const Sid& g : groups) {
        t.groups.push_back({g, kGroupEnabled});
    }
    return t;
}

bool Token::hasEnabledPrivilege(std::string_view name) const {
    return std::any_of(privileges.begin(), privileges.end(), [&](const PrivilegeAndAttributes& p) {
        return p.name == name && (p.attributes & SE_PRIVILEGE_ENABLED) != 0;
    });
}

Token duplicateForImpersonation(const Token& existing, ImpersonationLevel level) {
    Token t = existing;
    t.type = TokenType::Impersonation;
    t.impersonationLevel = level;
    return t;
}

HRESULT createRestrictedToken(const Token& existing, std::uint32_t flags, std::span<const Sid> sidsToDisable,
                              std::span<const std::string> privilegesToDelete,
                              std::span<const Sid> sidsToRestrict, Token& out) {
    if (flags & ~(DISABLE_MAX_PRIVILEGE | SANDBOX_INERT)) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    }
    Token t = existing;
    if (contains(sidsToDisable, t.user.sid)) {
        makeDenyOnly(t.user);
    }
    for (SidAndAttributes& g : t.groups) {
        if (contains(sidsToDisable, g.sid)) {
            makeDenyOnly(g);
        }
    }

    std::erase_if(t.privileges, [&](const PrivilegeAndAttributes& p) {
        if (flags & DISABLE_MAX_PRIVILEGE) {
            return p.name != SE_CHANGE_NOTIFY_NAME;
        }
        return std::find(privilegesToDelete.begin(), privilegesToDelete.end(), p.name) !=
               privilegesToDelete.end();
    });

    if (!sidsToRestrict.empty()) {
        std::vector<SidAndAttributes> restricting;
        for (const Sid& s : sidsToRestrict) {
            bool inExisting = std::any_of(existing.restrictedSids.begin(), existing.restrictedSids.end(),
                                          [&](const SidAndAttributes& r) { return r.sid == s; });
            if (!existing.isRestricted() || inExisting) {
                restricting.push_back({s, kGroupEnabled});
            }
        }
        t.restrictedSids = std::move(restricting);
    }
    if (flags & SANDBOX_INERT) {
        t.sandboxInert = true;
    }
    out = std::move(t);
    return S_OK;
}

HRESULT checkTokenMembership(const Token& token, const Sid& sid, bool& isMember) {
    isMember = false;
    if (token.type != TokenType::Impersonation) {
        return HRESULT_FROM_WIN32(ERROR_NO_IMPERSONATION_TOKEN);
    }
    if (token.impersonationLevel < ImpersonationLevel::Identification) {
        return HRESULT_FROM_WIN32(ERROR_BAD_IMPERSONATION_LEVEL);
    }
    isMember = sidInToken(token, sid, false) &&
               (!token.isRestricted() || sidInToken(token, sid, false, nullptr, SidList::Restricting));
    return S_OK;
}

bool sidInToken(const Token& token, const Sid& aceSid, bool forDeny, const Sid* principalSelf, SidList list) {
    const Sid& sid = (principalSelf && aceSid == wellknown::principalSelf()) ? *principalSelf : aceSid;
    if (list == SidList::Restricting) {
        return std::any_of(token.restrictedSids.begin(), token.restrictedSids.end(),
                           [&](const SidAndAttributes& e) { return entryMatches(e, sid, forDeny, false); });
    }
    if (entryMatches(token.user, sid, forDeny, true)) {
        return true;
    }
    return std::any_of(token.groups.begin(), token.groups.end(),
                       [&](const SidAndAttributes& e) { return entryMatches(e, sid, forDeny, false); });
}

} // namespace platform::security

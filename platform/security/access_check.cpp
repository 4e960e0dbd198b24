#include "platform/security/access_check.h"

#include <optional>
#include <utility>

namespace platform::security {

namespace {

// What an ACE does in the DACL walk.
enum class AceEffect { None, Allow, Deny, ObjectAllow, ObjectDeny };

AceEffect effectOf(const Ace& ace) {
    switch (ace.type) {
    case ACCESS_ALLOWED_ACE_TYPE:
        return AceEffect::Allow;
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        return AceEffect::Deny;
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        return ace.objectType ? AceEffect::ObjectAllow : AceEffect::Allow;
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        return ace.objectType ? AceEffect::ObjectDeny : AceEffect::Deny;
    default:
        // Allow-callback ACEs (their condition is never known to hold), audit and other SACL types.
        return AceEffect::None;
    }
}

// The rights an ACE grants or denies: generic rights mapped; ACCESS_SYSTEM_SECURITY and
// MAXIMUM_ALLOWED mean nothing in an ACE (the first only comes with a privilege).
std::uint32_t aceRights(const Ace& ace, const GenericMapping& mapping) {
    return mapGenericMask(ace.mask, mapping) & ~(ACCESS_SYSTEM_SECURITY | MAXIMUM_ALLOWED);
}

bool isDeny(AceEffect e) {
    return e == AceEffect::Deny || e == AceEffect::ObjectDeny;
}

// The object type tree in list order. Without a list it is a single root that no object ACE names.
struct Tree {
    std::vector<std::uint16_t> levels;
    std::vector<std::optional<Guid>> guids;

    explicit Tree(std::span<const ObjectTypeEntry> list) {
        if (list.empty()) {
            levels.push_back(0);
            guids.emplace_back();
            return;
        }
        for (const ObjectTypeEntry& e : list) {
            levels.push_back(e.level);
            guids.emplace_back(e.objectType);
        }
    }

    std::size_t size() const { return levels.size(); }

    // One past the last entry below `i`.
    std::size_t subtreeEnd(std::size_t i) const {
        std::size_t j = i + 1;
        while (j < size() && levels[j] > levels[i]) {
            ++j;
        }
        return j;
    }

    std::size_t parent(std::size_t i) const {
        std::size_t p = i;
        while (p > 0 && levels[--p] >= levels[i]) {
        }
        return p;
    }

    // Calls f(child) for each direct child of `p`.
    template <typename F> void forEachChild(std::size_t p, F f) const {
        for (std::size_t j = p + 1; j < size() && levels[j] > levels[p]; ++j) {
            if (levels[j] == levels[p] + 1) {
                f(j);
            }
        }
    }
};

bool validList(std::span<const ObjectTypeEntry> list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::uint16_t level = list[i].level;
        if (level > ACCESS_MAX_LEVEL) {
            return false;
        }
        if (i == 0 ? level != 0 : (level == 0 || level > list[i - 1].level + 1)) {
            return false;
        }
    }
    return true;
}

bool hasOwnerRightsAce(const SecurityDescriptor& sd) {
    if (!sd.dacl) {
        return false;
    }
    Sid ownerRights = wellknown::ownerRights();
    for (const Ace& ace : sd.dacl->aces) {
        if (!ace.isInheritOnly() && effectOf(ace) != AceEffect::None && ace.sid == ownerRights) {
            return true;
        }
    }
    return false;
}

// One pass of the walk over the token's normal or restricting SIDs.
class Pass {
public:
    Pass(const SecurityDescriptor& sd, const Token& token, const Sid* self, const GenericMapping& mapping,
         const Tree& tree, SidList list)
        : sd_(sd), token_(token), self_(self), mapping_(mapping), tree_(tree), list_(list) {}

    // Normal mode: whether every right of `remaining` ends up granted at the root.
    bool grantsAll(std::uint32_t remaining) const {
        if (isOwner() && !hasOwnerRightsAce(sd_)) {
            remaining &= ~(READ_CONTROL | WRITE_DAC);
        }
        if (!sd_.dacl) {
            return true;
        }
        std::vector<std::uint32_t> left(tree_.size(), remaining);
        for (const Ace& ace : sd_.dacl->aces) {
            AceEffect effect = effectOf(ace);
            if (ace.isInheritOnly() || effect == AceEffect::None || !applies(ace, isDeny(effect))) {
                continue;
            }
            std::uint32_t mask = aceRights(ace, mapping_);
            switch (effect) {
            case AceEffect::Allow:
                for (auto& r : left) {
                    r &= ~mask;
                }
                break;
            case AceEffect::Deny:
                // The root's remaining rights are the request's: once a right is granted on the
                // object (or on all of its children) a later deny cannot take it back.
                if (left[0] & mask) {
                    return false;
                }
                break;
            case AceEffect::ObjectAllow:
                for (std::size_t i = 0; i < tree_.size(); ++i) {
                    if (tree_.guids[i] != ace.objectType) {
                        continue;
                    }
                    for (std::size_t j = i; j < tree_.subtreeEnd(i); ++j) {
                        left[j] &= ~mask;
                    }
                    settleAncestorsRemaining(left, i);
                }
                break;
            case AceEffect::ObjectDeny:
                for (std::size_t i = 0; i < tree_.size(); ++i) {
                    if (tree_.guids[i] == ace.objectType && (left[i] & mask)) {
                        return false;
                    }
                }
                break;
            case AceEffect::None:
                break;
            }
        }
        return left[0] == 0;
    }

    // MAXIMUM_ALLOWED mode: every right granted at the root, starting from `preGranted`.
    std::uint32_t maximumAllowed(std::uint32_t preGranted) const {
        if (isOwner() && !hasOwnerRightsAce(sd_)) {
            preGranted |= READ_CONTROL | WRITE_DAC;
        }
        if (!sd_.dacl) {
            return preGranted | mapping_.genericAll | STANDARD_RIGHTS_ALL;
        }
        std::vector<std::uint32_t> granted(tree_.size(), preGranted), denied(tree_.size(), 0);
        auto grant = [&](std::size_t from, std::size_t to, std::uint32_t mask) {
            for (std::size_t j = from; j < to; ++j) {
                granted[j] |= mask & ~denied[j];
            }
        };
        auto deny = [&](std::size_t from, std::size_t to, std::uint32_t mask) {
            for (std::size_t j = from; j < to; ++j) {
                denied[j] |= mask & ~granted[j];
            }
        };
        for (const Ace& ace : sd_.dacl->aces) {
            AceEffect effect = effectOf(ace);
            if (ace.isInheritOnly() || effect == AceEffect::None || !applies(ace, isDeny(effect))) {
                continue;
            }
            std::uint32_t mask = aceRights(ace, mapping_);
            if (effect == AceEffect::Allow) {
                grant(0, tree_.size(), mask);
            } else if (effect == AceEffect::Deny) {
                deny(0, tree_.size(), mask);
            } else {
                for (std::size_t i = 0; i < tree_.size(); ++i) {
                    if (tree_.guids[i] != ace.objectType) {
                        continue;
                    }
                    if (effect == AceEffect::ObjectAllow) {
                        grant(i, tree_.subtreeEnd(i), mask);
                    } else {
                        deny(i, tree_.subtreeEnd(i), mask);
                    }
                    settleAncestorsMaximum(granted, denied, i);
                }
            }
        }
        return granted[0];
    }

private:
    bool isOwner() const { return sd_.owner && sidInToken(token_, *sd_.owner, false, nullptr, list_); }

    bool applies(const Ace& ace, bool forDeny) const {
        if (ace.sid == wellknown::ownerRights()) {
            return sd_.owner && sidInToken(token_, *sd_.owner, forDeny, nullptr, list_);
        }
        return sidInToken(token_, ace.sid, forDeny, self_, list_);
    }

    // A right is granted on an entry once it is granted on each of its children.
    void settleAncestorsRemaining(std::vector<std::uint32_t>& left, std::size_t i) const {
        while (tree_.levels[i] > 0) {
            std::size_t p = tree_.parent(i);
            std::uint32_t stillLeft = 0;
            tree_.forEachChild(p, [&](std::size_t c) { stillLeft |= left[c]; });
            std::uint32_t updated = left[p] & stillLeft;
            if (updated == left[p]) {
                return;
            }
            left[p] = updated;
            i = p;
        }
    }

    // As above for grants; a right denied on a child is denied on its ancestors where not yet granted.
    void settleAncestorsMaximum(std::vector<std::uint32_t>& granted, std::vector<std::uint32_t>& denied,
                                std::size_t i) const {
        while (tree_.levels[i] > 0) {
            std::size_t p = tree_.parent(i);
            std::uint32_t all = ~0u, any = 0;
            tree_.forEachChild(p, [&](std::size_t c) {
                all &= granted[c];
                any |= denied[c];
            });
            std::uint32_t g = granted[p] | (all & ~denied[p]);
            std::uint32_t d = denied[p] | (any & ~g);
            if (g == granted[p] && d == denied[p]) {
                return;
            }
            granted[p] = g;
            denied[p] = d;
            i = p;
        }
    }

    const SecurityDescriptor& sd_;
    const Token& token_;
    const Sid* self_;
    const GenericMapping& mapping_;
    const Tree& tree_;
    SidList list_;
};

} // namespace

HRESULT accessCheckByType(const SecurityDescriptor& sd, const Sid* principalSelfSid, const Token& token,
                          std::uint32_t desiredAccess, std::span<const ObjectTypeEntry> objectTypeList,
                          const GenericMapping& mapping, PrivilegeSet* privilegeSet,
                          std::uint32_t& privilegeSetLength, std::uint32_t& grantedAccess,
                          bool& accessStatus) {
    grantedAccess = 0;
    accessStatus = false;
    if (token.type != TokenType::Impersonation) {
        return HRESULT_FROM_WIN32(ERROR_NO_IMPERSONATION_TOKEN);
    }
    if (token.impersonationLevel < ImpersonationLevel::Identification) {
        return HRESULT_FROM_WIN32(ERROR_BAD_IMPERSONATION_LEVEL);
    }
    if (!sd.owner || !sd.group || FAILED(sd.validate())) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR);
    }
    if (desiredAccess & GENERIC_RIGHTS) {
        return HRESULT_FROM_WIN32(ERROR_GENERIC_NOT_MAPPED);
    }
    if (!validList(objectTypeList)) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    }

    // Rights that privileges grant, before the DACL is looked at.
    const bool maximum = (desiredAccess & MAXIMUM_ALLOWED) != 0;
    std::uint32_t wanted = desiredAccess & ~MAXIMUM_ALLOWED;
    std::uint32_t byPrivilege = 0;
    bool securityRightRefused = false;
    std::vector<PrivilegeAndAttributes> used;
    if (wanted & ACCESS_SYSTEM_SECURITY) {
        if (token.hasEnabledPrivilege(SE_SECURITY_NAME)) {
            byPrivilege |= ACCESS_SYSTEM_SECURITY;
            used.push_back(
                {std::string(SE_SECURITY_NAME), SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_USED_FOR_ACCESS});
        } else {
            securityRightRefused = true;
        }
    }
    if ((wanted & WRITE_OWNER) && token.hasEnabledPrivilege(SE_TAKE_OWNERSHIP_NAME)) {
        byPrivilege |= WRITE_OWNER;
        used.push_back(
            {std::string(SE_TAKE_OWNERSHIP_NAME), SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_USED_FOR_ACCESS});
    }
    if (privilegeSetLength < privilegeSetSize(used.size())) {
        privilegeSetLength = privilegeSetSize(used.size());
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    if (privilegeSet) {
        privilegeSet->control = used.empty() ? 0 : PRIVILEGE_SET_ALL_NECESSARY;
        privilegeSet->privileges = used;
    }
    if (securityRightRefused) {
        return S_OK;
    }

    Tree tree(objectTypeList);
    Pass normal(sd, token, principalSelfSid, mapping, tree, SidList::Normal);
    Pass restricting(sd, token, principalSelfSid, mapping, tree, SidList::Restricting);
    if (maximum) {
        std::uint32_t granted = normal.maximumAllowed(byPrivilege);
        if (token.isRestricted()) {
            granted &= restricting.maximumAllowed(byPrivilege);
        }
        if ((granted & wanted) == wanted && granted != 0) {
            grantedAccess = granted;
            accessStatus = true;
        }
        return S_OK;
    }
    std::uint32_t remaining = wanted & ~byPrivilege;
    bool granted = normal.grantsAll(remaining) && (!token.isRestricted() || restricting.grantsAll(remaining));
    if (granted) {
        grantedAccess = wanted;
        accessStatus = true;
    }
    return S_OK;
}

HRESULT accessCheck(const SecurityDescriptor& sd, const Token& token, std::uint32_t desiredAccess,
                    const GenericMapping& mapping, PrivilegeSet* privilegeSet,
                    std::uint32_t& privilegeSetLength, std::uint32_t& grantedAccess, bool& accessStatus) {
    return accessCheckByType(sd, nullptr, token, desiredAccess, {}, mapping, privilegeSet, privilegeSetLength,
                             grantedAccess, accessStatus);
}

} // namespace platform::security

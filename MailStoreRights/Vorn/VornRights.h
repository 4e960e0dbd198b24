#pragma once
// The rights class of Vorn: for one mail store at a time, whether the account running the tool holds
// the "Send-As" and "Receive-As" extended rights on the store's directory object (CheckRights), or
// adding both rights for it (GrantRights). The check reads the object's security descriptor and lets
// the platform's access check evaluate it for the account's own token, as the directory would when
// the account opens the store; the grant edits the descriptor through the directory's object model
// and writes it back in one operation.
//
// Every operation writes an "Entering" entry and one entry per failure into the trace log; nothing is
// retried.
//
// The members live by concern: VornRights.cpp the directory and token operations (binding, names,
// identifiers, group membership), VornCheck.cpp the check, VornGrant.cpp the grant, and
// VornProcessSecurity.cpp the process's token functions.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "MailStoreRights/Vorn/VornHandler.h"
#include "MailStoreRights/Vorn/VornLog.h"
#include "platform/directory/ads.h"
#include "platform/directory/directory.h"
#include "platform/security/guid.h"
#include "platform/security/token.h"

namespace vorn {

// A token handle of the process: none, or the token it stands for.
using TokenHandle = std::optional<platform::security::Token>;

// The Windows token functions of the running process (ImpersonateSelf, OpenThreadToken,
// OpenProcessToken, RevertToSelf, GetTokenInformation), with the thread's last error code. The
// process token is the running account's token as the directory builds it; it is fetched on first
// use and kept for the life of the process, as a process keeps its token.
class VornProcessSecurity {
public:
    explicit VornProcessSecurity(platform::directory::Directory& directory) : directory_(directory) {}

    // ImpersonateSelf: the thread impersonates the process's context at `level`. False (and the last
    // error set) when the process token cannot be had.
    bool ImpersonateSelf(platform::security::ImpersonationLevel level);
    // OpenThreadToken: the impersonation token of the thread; fails with ERROR_NO_TOKEN (1008) when
    // the thread does not impersonate.
    bool OpenThreadToken(std::uint32_t desiredAccess, bool openAsSelf, TokenHandle& out);
    // OpenProcessToken: the primary token of the process.
    bool OpenProcessToken(std::uint32_t desiredAccess, TokenHandle& out);
    // RevertToSelf: ends the thread's impersonation.
    bool RevertToSelf();
    // GetTokenInformation(TokenUser) into a buffer of `bufferSize` bytes: too small a buffer (0 asks
    // for the size) fails with ERROR_INSUFFICIENT_BUFFER and gives the size needed; no token fails
    // with ERROR_INVALID_HANDLE.
    bool GetTokenUser(const TokenHandle& token, std::size_t bufferSize, std::size_t& needed,
                      std::optional<platform::security::Sid>& user);

    std::uint32_t GetLastError() const { return lastError_; }
    void SetLastError(std::uint32_t code) { lastError_ = code; }

private:
    bool EnsureProcessToken();

    platform::directory::Directory& directory_;
    std::optional<platform::security::Token> processToken_;
    std::optional<platform::security::Token> threadToken_;
    std::uint32_t lastError_ = 0;
};

class CVornRights : public IVornRights {
public:
    CVornRights(platform::directory::Directory& directory, VornProcessSecurity& security);
    ~CVornRights() override;
    CVornRights(const CVornRights&) = delete;
    CVornRights& operator=(const CVornRights&) = delete;

    // The two entry points of the per-line loop.
    HRESULT CheckRights(const std::string& line, bool& granted) override;
    HRESULT GrantRights(const std::string& line, bool& granted) override;

    // The check.
    HRESULT RestrictTrusteeToken(const TokenHandle& token, TokenHandle& tokenToUse);

    // Directory and token operations.
    void Initialize();
    HRESULT BindDC();
    HRESULT UnBindDC();
    HRESULT ConvertSidToNT4Name(const std::string& sid, std::string& nt4Name);
    HRESULT GetLoggedInUserSid(std::string& sid);
    HRESULT GetExtendedRightsGuid(const std::string& rightName, platform::security::Guid* guid);
    HRESULT GetRelevantGuids();
    HRESULT GetObjectGuid(platform::security::Guid& guid);
    HRESULT GetTestObject();
    HRESULT ConfirmMailStore();
    HRESULT IsBuiltinAdminsMember(const TokenHandle& token);
    HRESULT CheckGroupMembership(const TokenHandle& token, const platform::directory::AdsGroupPtr& group);

    // The grant.
    HRESULT GetSDFromIADs();
    HRESULT PutSDtoIADs();
    HRESULT UpdateSecurityDescriptor();
    HRESULT CreateCandidateAce(const platform::security::Guid& rightGuid, std::int32_t accessMask);
    HRESULT InsertCandidateAce();
    HRESULT FindConflictingDenyAce();
    HRESULT MergeAllowAces();
    HRESULT AceOverlaps(const platform::directory::AdsAccessControlEntryPtr& ace);

    // The store identifier: the line, or the store's distinguished name once a GUID line was bound.
    const std::string& StoreIdentifier() const { return storeDn_; }

private:
    // What a walk does with one entry: a value ends the walk with it, none goes on.
    using AceVisitor = std::optional<HRESULT> (CVornRights::*)(
        const platform::directory::AdsAccessControlEntryPtr&, std::int32_t aceType);
    HRESULT WalkAccessList(const char* newEnumFailure, AceVisitor visit);
    std::optional<HRESULT> VisitForConflictingDeny(const platform::directory::AdsAccessControlEntryPtr& ace,
                                                   std::int32_t aceType);
    std::optional<HRESULT> VisitForMerge(const platform::directory::AdsAccessControlEntryPtr& ace,
                                         std::int32_t aceType);
    // Opens the account's token as CheckRights and GetLoggedInUserSid do: impersonate self, open the
    // thread's token or else the process's, revert. False after "OpenProcessToken() failed".
    bool OpenAccountToken(TokenHandle& token, bool failOnNullToken, HRESULT& failure);

    platform::directory::Directory& directory_;
    VornProcessSecurity& security_;

    std::unique_ptr<platform::directory::DsBinding> dsBinding_;
    platform::directory::Variant sdVariant_;
    std::string userSid_;
    std::string storeDn_;
    platform::security::Guid sendAsGuid_;
    platform::security::Guid receiveAsGuid_;
    platform::directory::AdsObjectPtr object_;
    platform::directory::AdsSecurityDescriptorPtr securityDescriptor_;
    std::shared_ptr<platform::directory::AdsAccessControlList> acl_;
    platform::directory::AdsAccessControlEntryPtr candidateAce_;
};

} // namespace vorn

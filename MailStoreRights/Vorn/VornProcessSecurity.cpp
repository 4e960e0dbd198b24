#include "MailStoreRights/Vorn/VornRights.h"

#include <utility>

#include "platform/security/sid.h"

namespace vorn {

namespace dir = platform::directory;
namespace sec = platform::security;

namespace {

// The size of a TOKEN_USER holding `sid`: the SID_AND_ATTRIBUTES header and the SID behind it.
std::size_t TokenUserSize(const sec::Sid& sid) {
    return 16 + sid.length();
}

} // namespace

bool VornProcessSecurity::EnsureProcessToken() {
    if (processToken_) {
        return true;
    }
    sec::Token token;
    const HRESULT hr = directory_.runningAccountToken(token);
    if (FAILED(hr)) {
        lastError_ = sec::HRESULT_CODE(hr);
        return false;
    }
    processToken_ = std::move(token);
    return true;
}

bool VornProcessSecurity::ImpersonateSelf(sec::ImpersonationLevel level) {
    if (!EnsureProcessToken()) {
        return false;
    }
    threadToken_ = sec::duplicateForImpersonation(*processToken_, level);
    return true;
}

bool VornProcessSecurity::OpenThreadToken(std::uint32_t /*desiredAccess*/, bool /*openAsSelf*/,
                                          TokenHandle& out) {
    if (!threadToken_) {
        lastError_ = sec::ERROR_NO_TOKEN;
        return false;
    }
    out = threadToken_;
    return true;
}

bool VornProcessSecurity::OpenProcessToken(std::uint32_t /*desiredAccess*/, TokenHandle& out) {
    if (!EnsureProcessToken()) {
        return false;
    }
    out = processToken_;
    return true;
}

bool VornProcessSecurity::RevertToSelf() {
    threadToken_.reset();
    return true;
}

bool VornProcessSecurity::GetTokenUser(const TokenHandle& token, std::size_t bufferSize, std::size_t& needed,
                                       std::optional<sec::Sid>& user) {
    if (!token) {
        lastError_ = sec::ERROR_INVALID_HANDLE;
        return false;
    }
    needed = TokenUserSize(token->user.sid);
    if (bufferSize < needed) {
        lastError_ = sec::ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    user = token->user.sid;
    return true;
}

} // namespace vorn

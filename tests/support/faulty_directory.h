#pragma once
// The directory service under the fault plan.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/directory/directory.h"
#include "tests/support/fault_plan.h"

namespace testing_support {

// The directory: "dsGetDcName", "dsBind" (path: the controller's name, second: the domain),
// "getObject" (path: the ADs path), "getNamedSecurityInfo" (path: the distinguished name) and
// "runningAccountToken". Its calls answer with a status instead of raising: a failing call returns
// the fault's number (a Win32 error or an HRESULT, as the call's contract names them) and leaves its
// result as the contract says for a failure.
class FaultyDirectory : public platform::directory::DirectoryWrapper {
public:
    FaultyDirectory(platform::directory::Directory& target, FaultPlan& plan)
        : DirectoryWrapper(target), plan_(plan) {}
    std::uint32_t dsGetDcName(platform::directory::DomainControllerInfo& out) override {
        if (const Fault* f = plan_.match("dsGetDcName", "")) {
            return static_cast<std::uint32_t>(f->number);
        }
        return target_.dsGetDcName(out);
    }
    std::uint32_t dsBind(std::string_view dc, std::string_view domain,
                         std::unique_ptr<platform::directory::DsBinding>& out) override {
        if (const Fault* f = plan_.match("dsBind", dc, domain)) {
            out.reset();
            return static_cast<std::uint32_t>(f->number);
        }
        return target_.dsBind(dc, domain, out);
    }
    platform::directory::HRESULT getObject(std::string_view adsPath,
                                           platform::directory::AdsObjectPtr& out) override {
        if (const Fault* f = plan_.match("getObject", adsPath)) {
            out.reset();
            return static_cast<platform::directory::HRESULT>(f->number);
        }
        return target_.getObject(adsPath, out);
    }
    std::uint32_t getNamedSecurityInfo(std::string_view objectName, std::uint32_t securityInformation,
                                       platform::security::SecurityDescriptor& out) override {
        if (const Fault* f = plan_.match("getNamedSecurityInfo", objectName)) {
            return static_cast<std::uint32_t>(f->number);
        }
        return target_.getNamedSecurityInfo(objectName, securityInformation, out);
    }
    platform::directory::HRESULT runningAccountToken(platform::security::Token& out) override {
        if (const Fault* f = plan_.match("runningAccountToken", "")) {
            return static_cast<platform::directory::HRESULT>(f->number);
        }
        return target_.runningAccountToken(out);
    }

private:
    FaultPlan& plan_;
};

} // namespace testing_support

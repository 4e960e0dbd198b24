#pragma once
// The certificate stores under the fault plan.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/certificates/certificate_store.h"
#include "platform/core/error.h"
#include "tests/support/fault_plan.h"

namespace testing_support {

// The certificate stores: "certificates" (path: the store), "isValid" (path: the entry),
// "exportPkcs12" (path: the entries, separated by ";", second: "1" when non-exportable keys are
// left out) and "backupPassword". Refused: no certificates, not valid, an empty file, no password.
class FaultyCertificateStore : public platform::certificates::CertificateStoreWrapper {
public:
    FaultyCertificateStore(platform::certificates::CertificateStore& target, FaultPlan& plan)
        : CertificateStoreWrapper(target), plan_(plan) {}
    std::vector<platform::certificates::Certificate>
    certificates(std::string_view store, std::vector<platform::Error>& unreadable) override {
        return passOn(plan_.enter("certificates", store))
                   ? target_.certificates(store, unreadable)
                   : std::vector<platform::certificates::Certificate>{};
    }
    bool isValid(const platform::certificates::Certificate& c,
                 std::chrono::system_clock::time_point at) override {
        return passOn(plan_.enter("isValid", c.entry)) && target_.isValid(c, at);
    }
    std::string exportPkcs12(const std::vector<platform::certificates::Certificate>& certificates,
                             std::string_view password, bool leaveOutNonExportable) override {
        std::string entries;
        for (const auto& c : certificates) {
            entries += (entries.empty() ? "" : ";") + c.entry;
        }
        return passOn(plan_.enter("exportPkcs12", entries, leaveOutNonExportable ? "1" : "0"))
                   ? target_.exportPkcs12(certificates, password, leaveOutNonExportable)
                   : std::string();
    }
    std::optional<std::string> backupPassword() override {
        return passOn(plan_.enter("backupPassword", "")) ? target_.backupPassword() : std::nullopt;
    }

private:
    FaultPlan& plan_;
};

} // namespace testing_support

#pragma once
// The registry under the fault plan: every Registry call (path: the key, with "\\name" for a value);
// the calls made inside an update() go through the plan too. Refused: no key, no subkeys, no values,
// no value.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/fault_plan.h"

namespace testing_support {

class FaultyRegistry : public platform::RegistryWrapper {
public:
    FaultyRegistry(platform::Registry& target, FaultPlan& plan) : RegistryWrapper(target), plan_(plan) {}
    bool keyExists(std::string_view k) override {
        return passOn(plan_.enter("keyExists", k)) && target_.keyExists(k);
    }
    void createKey(std::string_view k) override {
        if (passOn(plan_.enter("createKey", k))) {
            target_.createKey(k);
        }
    }
    void deleteKey(std::string_view k) override {
        if (passOn(plan_.enter("deleteKey", k))) {
            target_.deleteKey(k);
        }
    }
    std::vector<std::string> subKeys(std::string_view k) override {
        return passOn(plan_.enter("subKeys", k)) ? target_.subKeys(k) : std::vector<std::string>{};
    }
    std::vector<platform::RegValue> values(std::string_view k) override {
        return passOn(plan_.enter("values", k)) ? target_.values(k) : std::vector<platform::RegValue>{};
    }
    std::optional<platform::RegValue> value(std::string_view k, std::string_view n) override {
        return passOn(plan_.enter("value", valuePath(k, n))) ? target_.value(k, n) : std::nullopt;
    }
    void setValue(std::string_view k, const platform::RegValue& v) override {
        if (passOn(plan_.enter("setValue", valuePath(k, v.name)))) {
            target_.setValue(k, v);
        }
    }
    void deleteValue(std::string_view k, std::string_view n) override {
        if (passOn(plan_.enter("deleteValue", valuePath(k, n)))) {
            target_.deleteValue(k, n);
        }
    }
    // The changes of a transaction go through the plan too.
    void update(const std::function<void(platform::Registry&)>& changes) override {
        if (passOn(plan_.enter("update", ""))) {
            target_.update([&](platform::Registry& r) {
                FaultyRegistry inner(r, plan_);
                changes(inner);
            });
        }
    }

private:
    static std::string valuePath(std::string_view key, std::string_view name) {
        return std::string(key) + "\\" + std::string(name);
    }
    FaultPlan& plan_;
};

} // namespace testing_support

#pragma once
// The application event log under the fault plan.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/system.h"
#include "tests/support/fault_plan.h"

namespace testing_support {

// The application event log: "report" (path: the source, second: the event number).
class FaultyEventLog : public platform::EventLogWrapper {
public:
    FaultyEventLog(platform::EventLog& target, FaultPlan& plan) : EventLogWrapper(target), plan_(plan) {}
    void report(std::string_view source, platform::EventType type, std::uint32_t event,
                const std::vector<std::string>& strings) override {
        if (passOn(plan_.enter("report", source, std::to_string(event)))) {
            target_.report(source, type, event, strings);
        }
    }

private:
    FaultPlan& plan_;
};

} // namespace testing_support

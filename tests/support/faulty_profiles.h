#pragma once
// The profile writer under the fault plan.

#include <string>
#include <string_view>

#include "platform/system/system.h"
#include "tests/support/fault_plan.h"

namespace testing_support {

// The profile writer: "writeString" (path: the file, second: "section\key"). Refused: false, as for a
// file that cannot be written; skipped: true without writing.
class FaultyProfileWriter : public platform::ProfileWriterWrapper {
public:
    FaultyProfileWriter(platform::ProfileWriter& target, FaultPlan& plan)
        : ProfileWriterWrapper(target), plan_(plan) {}
    bool writeString(std::string_view section, std::string_view key, std::string_view value,
                     std::string_view file) override {
        const Effect e = plan_.enter("writeString", file, std::string(section) + "\\" + std::string(key));
        return e == Effect::Pass ? target_.writeString(section, key, value, file) : e == Effect::Skip;
    }

private:
    FaultPlan& plan_;
};

} // namespace testing_support

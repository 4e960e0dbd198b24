#pragma once
// The task scheduler under the fault plan.

#include <functional>
#include <string_view>
#include <vector>

#include "platform/scheduler/scheduler.h"
#include "tests/support/fault_plan.h"

namespace testing_support {

// The task scheduler: "tasks", "task", "add", "modify", "remove" (path: the task's name; "" for
// tasks). A refused or skipped call raises all the same, except a skipped change, which is not
// passed on and reports success.
class FaultyTaskScheduler : public platform::TaskSchedulerWrapper {
public:
    FaultyTaskScheduler(platform::TaskScheduler& target, FaultPlan& plan)
        : TaskSchedulerWrapper(target), plan_(plan) {}
    std::vector<platform::ScheduledTask> tasks() const override {
        decide("tasks", "");
        return target_.tasks();
    }
    platform::ScheduledTask task(std::string_view name) const override {
        decide("task", name);
        return target_.task(name);
    }
    void add(const platform::ScheduledTask& task) override {
        if (decide("add", task.name)) {
            target_.add(task);
        }
    }
    void modify(std::string_view name, const std::function<void(platform::ScheduledTask&)>& change) override {
        if (decide("modify", name)) {
            target_.modify(name, change);
        }
    }
    void remove(std::string_view name) override {
        if (decide("remove", name)) {
            target_.remove(name);
        }
    }

private:
    // Whether the call goes on; a refused call raises 57.
    bool decide(std::string_view operation, std::string_view path) const {
        return passOnOrRaise(plan_.enter(operation, path));
    }
    FaultPlan& plan_;
};

} // namespace testing_support

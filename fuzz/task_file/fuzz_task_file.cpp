// Fuzz target: any bytes as a task file of the machine's scheduler. A file is either refused with
// "Type mismatch" naming the file and line, or it gives a task that is written back to a file
// that reads as the same task; the trigger times of what was read are computed in bounded time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/common/fuzz_support.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/regional_formats.h"
#include "platform/scheduler/scheduler.h"
#include "platform/scheduler/task_file.h"
#include "platform/scheduler/task_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace detail = platform::scheduler_detail;
    platform::ScheduledTask task;
    try {
        task = detail::readTaskFile(fuzz::text(data, size), "Backup", "Backup.task");
    } catch (const platform::Error& e) {
        fuzz::require(e.number() == platform::kTypeMismatch, "a damaged file is a type mismatch");
        fuzz::require(e.context().starts_with("Backup.task, line "), "the error names the file and line");
        return 0;
    }
    fuzz::require(task.name == "Backup", "the task has the file's name");
    const std::string written = detail::writeTaskFile(task);
    const platform::ScheduledTask reread = detail::readTaskFile(written, "Backup", "Backup.task");
    fuzz::require(reread == task, "a written task reads back the same");

    static const platform::TaskTime now{2008, 12, 3, 15, 45, 7};
    (void)platform::nextRunTime(task, now);
    (void)platform::dueTriggerTime(task, now, 60);
    static const platform::MachineConfig machine;
    static const platform::RegionalFormats formats(machine);
    for (const platform::TaskTrigger& trigger : task.triggers) {
        fuzz::require(!platform::triggerText(trigger, formats).empty(), "every trigger has a text");
        (void)platform::nextTriggerTime(trigger, now);
        (void)platform::latestTriggerTime(trigger, now, platform::TaskTime{2008, 1, 1, 0, 0, 0});
    }
    return 0;
}

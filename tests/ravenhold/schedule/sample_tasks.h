#pragma once
// What the scheduler window's tests share: its messages and a task of another program.

#include "platform/scheduler/scheduler.h"

namespace schedule_test {

inline constexpr const char* kMessage20 =
    "Before scheduling a backup, you must first set a target path where the backup files will be stored...";
inline constexpr const char* kMessage61 =
    "Please select a unique task name or delete the conflicting task name already scheduled.";
inline constexpr const char* kBackupTaskName = "Kovra Disaster Recovery Backup";

// A task of another program that has never run: defragments drive C every Saturday at 2:30 AM,
// starting on 1 November 2008.
inline platform::ScheduledTask defragmentTask() {
    platform::ScheduledTask task;
    task.name = "Defragment drive C";
    task.applicationName = "C:\\WINDOWS\\system32\\defrag.exe";
    task.parameters = "C: -f";
    task.creator = "Administrator";
    platform::TaskTrigger weekly;
    weekly.type = platform::TriggerType::Weekly;
    weekly.beginDay = platform::TaskTime{2008, 11, 1};
    weekly.startHour = 2;
    weekly.startMinute = 30;
    weekly.daysOfTheWeek = platform::kSaturday;
    task.triggers = {weekly};
    return task;
}

} // namespace schedule_test

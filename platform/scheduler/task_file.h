#pragma once
// The text of one task file (tasks/<task name>.task in the machine directory; the file name is the
// task's name). UTF-8, LF line ends (CR LF read too), lines "key = value" below section headers;
// lines starting with ";" or "#" are comments; a value runs to the end of its line, blanks around
// it dropped (values hold no line break: a line break written into one becomes a blank). Unknown
// sections and keys are passed over, so that older runners read newer files. Example:
//
//   [Task]
//   ApplicationName = C:\Program Files\Tarnwick\Ravenhold\Ravenhold.exe
//   Parameters = /Silent
//   WorkingDirectory =
//   Creator = Kovra Disaster Recovery Backup
//   Comment =
//   Account = CORP\svc-backup
//   Flags = 4                      ; 4: disabled
//   Changed = 2008-12-03 14:05:09  ; created or last changed (empty: not known)
//
//   [Status]                       ; written by the task runner
//   LastRunTime = 2008-12-03 15:46:07
//   LastTriggerTime = 2008-12-03 15:45:00
//   Outcome = ended                ; none, running, ended, skipped, not-started
//   ExitCode = 0
//   Note =
//
//   [Trigger 1]                    ; one section per trigger, numbered from 1 in trigger order
//   Type = daily                   ; once, daily, weekly, monthly-date, monthly-dow
//   BeginDay = 2008-12-03
//   EndDay =                       ; empty: no end
//   StartTime = 15:45
//   DaysInterval = 1               ; daily
//   WeeksInterval = 1              ; weekly
//   DaysOfTheWeek = Mon Wed        ; weekly, monthly-dow: Sun Mon Tue Wed Thu Fri Sat
//   Days = 1 15                    ; monthly-date: days of the month
//   Months = Jan Feb Mar           ; monthly-date, monthly-dow (or: all)
//   WhichWeek = first              ; monthly-dow: first, second, third, fourth, last
//   Disabled = no
//
// (The comments after the values above explain them; a written file has none there, since a value
// runs to the end of its line.)

#include <string>
#include <string_view>

#include "platform/scheduler/scheduler.h"

namespace platform::scheduler_detail {

// The file's text for a task (its name is not written: it is the file's name).
std::string writeTaskFile(const ScheduledTask& task);

// The task a file's text describes, named `name`. Raises platform::Error 13 "Type mismatch" with
// "<origin>, line N: <what>" as its context for a line or value it cannot read.
ScheduledTask readTaskFile(std::string_view text, const std::string& name, const std::string& origin);

} // namespace platform::scheduler_detail

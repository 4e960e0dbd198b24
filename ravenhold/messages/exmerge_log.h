#pragma once
// The outcome of a mailbox export, read from the export program's own log ("exMerge.log" in the
// target): its next-to-last line is the summary "[hh:mm:ss] N mailboxes ... processed. M mailboxes
// ...", N the mailboxes exported, M those that failed. Both go into the backup log (M only when
// some failed, as an error line) and, in a silent run, to the event log as events 4 and 5; a
// missing log is an error line and event 3.

#include <string>
#include <string_view>

namespace ravenhold {

class Program;

inline constexpr const char* kExportLogFile = "exMerge.log";

// A count as the log and the events write it: a blank before it unless it is negative (" 25").
std::string CountText(long count);

// Evaluates target + "exMerge.log" (`target` ends with a backslash). A summary line without its
// markers gives error lines and counts of 0, as each step that fails leaves them.
void parseforerrorsinexmergelogs(Program& program, const std::string& target);

} // namespace ravenhold

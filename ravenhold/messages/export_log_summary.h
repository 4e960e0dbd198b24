#pragma once
// The summary of the export program's log, read from the log's text: pure text work, apart from
// the file, the backup log and the events (exmerge_log.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace ravenhold {

// The summary line of the log: its next-to-last line as a line-by-line reader sees them (CR LF,
// LF or CR end a line; a final line end adds no empty line); "" for a log of fewer than two lines.
std::string ExportLogSummaryLine(const std::string& text);

// The export folders of the mailboxes that the log's text reports processed, in the order of the
// log: for each mailbox of the mailbox list's text (one distinguished name a line, blank lines
// passed over), the folder its line "[hh:mm:ss] Mailbox '<name>' processed: N messages in F folders
// exported to <folder>." names. A line that several listed names could have made counts for none. A mailbox
// the log does not report so has no folder here: an export that ended part-way reports only what it finished.
std::vector<std::string> ProcessedExportFolders(const std::string& logText, const std::string& mailboxList);

// The two counts of a summary line "[hh:mm:ss] N mailboxes successfully processed. M mailboxes not
// processed.", each with the failures met while reading it, in order: a marker that is missing
// leaves the position of the search before it, a count that is no number is 13 "Type mismatch"
// and one beyond 16 bits 6 "Overflow"; a count that cannot be read is 0.
struct ExportLogCounts {
    std::int16_t exported = 0;
    std::int16_t failed = 0;
    std::vector<platform::Error> exportedErrors;
    std::vector<platform::Error> failedErrors;
};
ExportLogCounts ReadExportLogCounts(std::string_view summary);

} // namespace ravenhold

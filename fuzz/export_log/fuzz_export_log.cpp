// Fuzz target: any bytes as the export program's log ("exMerge.log"), read as the backup reads it
// for its summary. Both counts come out, each with the failures met while reading it; a count read
// without a failure is the number the summary line shows.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/common/fuzz_support.h"
#include "platform/text/codepage.h"
#include "ravenhold/messages/export_log_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const platform::CodePage codePage(1252);
    const std::string summary = ravenhold::ExportLogSummaryLine(codePage.fromAnsi(fuzz::text(data, size)));
    fuzz::require(summary.find_first_of("\r\n") == std::string::npos, "the summary is one line");
    const ravenhold::ExportLogCounts counts = ravenhold::ReadExportLogCounts(summary);
    for (const auto* errors : {&counts.exportedErrors, &counts.failedErrors}) {
        for (const platform::Error& e : *errors) {
            fuzz::require(!e.description().empty(), "a failure has a description");
        }
    }
    // A count read without a failure shows in the summary: its digits (after a sign and leading
    // zeros), unless the summary writes it with an exponent ("1e3").
    if (counts.exportedErrors.empty() && summary.find_first_of("eE") == std::string::npos) {
        const int magnitude = counts.exported < 0 ? -counts.exported : counts.exported;
        fuzz::require(summary.find(std::to_string(magnitude)) != std::string::npos,
                      "the count read is in the summary line");
    }
    return 0;
}

#include "ravenhold/messages/exmerge_log.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/common/vb_text.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/program.h"

namespace ravenhold {

namespace {

constexpr long kOverflow = 6;

// A count from its text: blanks around it allowed, a fraction cut off; 13 "Type mismatch" for a
// text that is not a number, 6 "Overflow" beyond 16 bits.
std::int16_t count(std::string_view text) {
    const std::string trimmed(platform::trim(text));
    if (trimmed.empty()) {
        throw platform::Error(platform::kTypeMismatch);
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(trimmed.c_str(), &end);
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value)) {
        throw platform::Error(platform::kTypeMismatch);
    }
    const double whole = std::trunc(value);
    if (whole > 32767 || whole < -32768) {
        throw platform::Error(kOverflow);
    }
    return static_cast<std::int16_t>(whole);
}

// The lines of the log as a line-by-line reader sees them (CR LF, LF or CR end a line; a final
// line end adds no empty line).
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out.push_back(std::move(current));
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        out.push_back(std::move(current));
    }
    return out;
}

} // namespace

std::string CountText(long n) {
    return n < 0 ? std::to_string(n) : " " + std::to_string(n);
}

void parseforerrorsinexmergelogs(Program& program, const std::string& target) {
    const auto log = [&](const std::string& text) {
        AttemptQuietly([&] { program.log().WriteLogLine(text, true); });
    };
    const auto report = [&](const platform::Error& e) {
        log("(error) in parseforerrorsinexmergelogs:" + e.description());
    };
    const auto attempt = [&](auto&& statement) { return Attempt(statement, report); };
    const std::string logFile = target + kExportLogFile;
    platform::FileSystem& files = program.machine().files();

    if (!files.fileExists(logFile)) {
        log("(error) no ExMerge.log file generated.  ExMerge did not run properly and mailboxes were not "
            "backed "
            "up.");
        if (program.SilentMode) {
            attempt(
                [&] { program.eventLogWriter().reportError(3, program.localisation().mymyLoadString(0)); });
        }
        return;
    }

    // A log that cannot be read leaves the summary line empty.
    std::string summary;
    attempt([&] {
        const std::vector<std::string> all =
            lines(program.machine().codePage().fromAnsi(files.readAll(logFile)));
        summary = all.size() >= 2 ? all[all.size() - 2] : std::string();
    });

    long a = 0;
    long b = 0;
    std::int16_t exported = 0;
    attempt([&] { a = InStrNoCase(1, summary, "] "); });
    attempt([&] { b = InStrNoCase(1, summary, " mailboxes"); });
    attempt([&] { exported = count(Mid(summary, a + 2, b - (a + 2))); });
    log("    " + CountText(exported) + " mailboxes backed up successfully");
    if (program.SilentMode) {
        attempt([&] { program.eventLogWriter().reportInformation(4, CountText(exported)); });
    }

    // A search that fails leaves the position of the search before it in the same pair.
    long c = a;
    long d = b;
    std::int16_t failed = 0;
    attempt([&] { c = InStrNoCase(b, summary, "processed. "); });
    attempt([&] { d = InStrNoCase(c, summary, " mailboxes"); });
    attempt([&] { failed = count(Mid(summary, c + 10, d - (c + 10))); });
    if (failed < 1) {
        return;
    }
    log("(error) " + CountText(failed) +
        " mailboxes not backed up properly.  Check the exMerge.log file at: " + target + " for more details");
    if (program.SilentMode) {
        attempt([&] {
            program.eventLogWriter().reportError(5, std::vector<std::string>{CountText(failed), target});
        });
    }
}

} // namespace ravenhold

#include "ravenhold/messages/export_log_summary.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/core/text.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/common/vb_text.h"

namespace ravenhold {

namespace {

constexpr long kOverflow = 6;

// A count from its text: blanks around it allowed, a fraction cut off; 13 "Type mismatch" for a
// text that is not a decimal number, 6 "Overflow" beyond 16 bits.
std::int16_t count(std::string_view text) {
    const std::string trimmed(platform::trim(text));
    if (trimmed.empty()) {
        throw platform::Error(platform::kTypeMismatch);
    }
    // The C library would also read hexadecimal ("0x10"), which a count never is.
    if (trimmed.find_first_of("xX") != std::string::npos) {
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

std::string ExportLogSummaryLine(const std::string& text) {
    const std::vector<std::string> all = lines(text);
    return all.size() >= 2 ? all[all.size() - 2] : std::string();
}

ExportLogCounts ReadExportLogCounts(std::string_view summary) {
    ExportLogCounts counts;
    std::vector<platform::Error>* errors = &counts.exportedErrors;
    const auto attempt = [&](auto&& statement) {
        return Attempt(statement, [&](const platform::Error& e) { errors->push_back(e); });
    };

    long a = 0;
    long b = 0;
    attempt([&] { a = InStrNoCase(1, summary, "] "); });
    attempt([&] { b = InStrNoCase(1, summary, " mailboxes"); });
    attempt([&] { counts.exported = count(Mid(summary, a + 2, b - (a + 2))); });

    // A search that fails leaves the position of the search before it in the same pair.
    errors = &counts.failedErrors;
    long c = a;
    long d = b;
    attempt([&] { c = InStrNoCase(b, summary, "processed. "); });
    attempt([&] { d = InStrNoCase(c, summary, " mailboxes"); });
    attempt([&] { counts.failed = count(Mid(summary, c + 10, d - (c + 10))); });
    return counts;
}

} // namespace ravenhold

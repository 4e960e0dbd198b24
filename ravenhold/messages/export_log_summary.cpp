#include "ravenhold/messages/export_log_summary.h"

#include <algorithm>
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

// The digits at the front of `text`, taken off it; false when there are none.
bool takeDigits(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    text.remove_prefix(n);
    return n > 0;
}

bool takeText(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) {
        return false;
    }
    text.remove_prefix(expected.size());
    return true;
}

} // namespace

std::vector<std::string> ProcessedExportFolders(const std::string& logText, const std::string& mailboxList) {
    std::vector<std::string> mailboxes;
    for (std::string& line : lines(mailboxList)) {
        if (!platform::trim(line).empty()) {
            mailboxes.push_back(std::move(line));
        }
    }
    std::sort(mailboxes.begin(), mailboxes.end());
    mailboxes.erase(std::unique(mailboxes.begin(), mailboxes.end()), mailboxes.end());
    // A name may hold any text, that of such a line too. A line counts only when exactly one listed
    // name makes it: every mailbox's own line is made by its name, so a line that another name
    // makes as well cannot be told from one passed off by that name, and vouches for nothing.
    std::vector<std::string> folders;
    for (const std::string& line : lines(logText)) {
        const std::size_t stamp = line.find("] ");
        if (line.empty() || line[0] != '[' || stamp == std::string::npos) {
            continue;
        }
        const std::string_view entry = std::string_view(line).substr(stamp + 2);
        std::vector<std::string> found;
        for (const std::string& mailbox : mailboxes) {
            std::string_view rest = entry;
            if (takeText(rest, "Mailbox '" + mailbox + "' processed: ") && takeDigits(rest) &&
                takeText(rest, " messages in ") && takeDigits(rest) &&
                takeText(rest, " folders exported to ") && rest.size() > 1 && rest.back() == '.') {
                found.emplace_back(rest.substr(0, rest.size() - 1));
            }
        }
        if (found.size() == 1) {
            folders.push_back(std::move(found.front()));
        }
    }
    return folders;
}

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

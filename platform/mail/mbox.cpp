/*
 * Turns mail messages into mboxrd text and back, carrying their times and flags along. For
 * writing, withStatusHeaders puts the flags into the header, mboxFromLine makes the separator line
 * and appendMboxrd quotes the message behind it. Reading goes the opposite way: MboxReader cuts
 * the text at its "From " lines and unquotes, then takeStatusHeaders gives the flags back and
 * mboxFromLineTime the time. The header functions share headerLines and lineAt, whose lines are
 * views into the message, so they change it only after the last use of a view. Both time readers
 * end in looseTime, where 0 means no time.
 */
#include "platform/mail/mbox.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sstream>

#include "platform/core/text.h"
#include "platform/mail/mail_message.h"

namespace platform {

namespace {

// The letter case and the space both count, so a header line "From: a" is no separator. substr
// clips, so a line shorter than five characters just fails the test.
bool isFromLine(std::string_view line) {
    return line.substr(0, 5) == "From ";
}

// A line that the writer quoted: "From " after one or more ">".
bool isQuotedFromLine(std::string_view line) {
    // A line of ">" alone gives npos and stays as it is; with no ">" in front the line would be a
    // separator, not a quoted line.
    const std::size_t quotes = line.find_first_not_of('>');
    return quotes != std::string_view::npos && quotes > 0 && line.substr(quotes, 5) == "From ";
}

// Both tables follow std::tm, where tm_mon 0 is January and tm_wday 0 is Sunday; looseTime adds 1
// to a place in kMonths to get the month's number.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// One line of a message: where it begins, its text without the line end, where the next begins.
struct Line {
    std::size_t begin;
    std::string_view text;
    std::size_t next;
};

// `at` may be at most message.size(); beyond it substr throws. In "A: b\r\nC" the line at 0 has
// the text "A: b" and next 6, so next still counts the "\r" that the text has lost. Without a "\n"
// next is the message's size, which ends the loop in headerLines.
Line lineAt(std::string_view message, std::size_t at) {
    const std::size_t end = message.find('\n', at);
    const std::size_t stop = end == std::string_view::npos ? message.size() : end;
    std::string_view text = message.substr(at, stop - at);
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    return {at, text, end == std::string_view::npos ? message.size() : end + 1};
}

// The lines of a message's header, up to the blank line that ends it (all lines when it has none).
std::vector<Line> headerLines(std::string_view message) {
    std::vector<Line> lines;
    for (std::size_t at = 0; at < message.size();) {
        const Line line = lineAt(message, at);
        // A line holding just "\r\n" has an empty text too, so a CRLF message ends its header here
        // as well.
        if (line.text.empty()) {
            break;
        }
        lines.push_back(line);
        at = line.next;
    }
    return lines;
}

// Whether a header line begins the field `name` ("Status: RO" begins "Status").
bool beginsField(std::string_view line, std::string_view name) {
    const std::size_t colon = line.find(':');
    return colon != std::string_view::npos &&
           platform::equalsNoCase(platform::trim(line.substr(0, colon)), name);
}

bool isContinuation(std::string_view line) {
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// A time written as words and numbers, as mail headers and "From " lines write it: a month's name,
// the day before the year, "hh:mm[:ss]", and a zone ("+0100", "GMT"; none is UTC). Weekdays and
// comments are passed over.
std::int64_t looseTime(std::string_view text) {
    int month = -1;
    int day = -1;
    int year = -1;
    int hour = -1;
    int minute = 0;
    int second = 0;
    long zone = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t begin = text.find_first_not_of(" \t,", at);
        if (begin == std::string_view::npos) {
            break;
        }
        std::size_t end = text.find_first_of(" \t,", begin);
        end = end == std::string_view::npos ? text.size() : end;
        const std::string token(text.substr(begin, end - begin));
        at = end;
        const bool digits = token.find_first_not_of("0123456789") == std::string::npos;
        if (token.find(':') != std::string::npos) {
            // Two numbers are enough: "09:00" leaves second at 0. A word with a colon that gives
            // fewer makes the whole time unreadable.
            if (std::sscanf(token.c_str(), "%d:%d:%d", &hour, &minute, &second) < 2) {
                return 0;
            }
        } else if (digits && day < 0) {
            // The first bare number is the day and the second the year, which fits both "Mar 13
            // 09:00:00 2008" and "13 Mar 2008 09:00:00".
            day = std::atoi(token.c_str());
        } else if (digits && year < 0) {
            year = std::atoi(token.c_str());
            // A year of one or two digits is widened: 08 becomes 2008 and 99 becomes 1999, while
            // 50 to 69 become 1950 to 1969, which the range check below refuses.
            year += token.size() > 2 ? 0 : year < 50 ? 2000 : 1900;
        } else if (token.size() == 5 && (token[0] == '+' || token[0] == '-') &&
                   token.find_first_not_of("0123456789", 1) == std::string::npos) {
            // "-0530" gives hhmm 530, so 5 * 3600 + 30 * 60 with the sign in front: -19800
            // seconds.
            const long hhmm = std::atol(token.c_str() + 1);
            zone = (token[0] == '-' ? -1 : 1) * ((hhmm / 100) * 3600 + (hhmm % 100) * 60);
        } else {
            for (int m = 0; m < 12; ++m) {
                if (platform::equalsNoCase(token, kMonths[m])) {
                    month = m + 1;
                }
            }
        }
    }
    // A month, day, year or hour that was not found is still -1 and fails here. Second 60 is let
    // through for a leap second.
    if (month < 0 || day < 1 || day > 31 || year < 1970 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60) {
        return 0;
    }
    const std::chrono::sys_days date =
        std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                    std::chrono::day(static_cast<unsigned>(day)));
    // A zone east of UTC is ahead of it, so it is taken off: 13 Mar 2008 09:00:00 +0100 is day
    // 13951, giving 1205366400 + 32400 - 3600 = 1205395200. A result before 1970 becomes 0, the
    // answer for no time.
    const std::int64_t seconds = static_cast<std::int64_t>(date.time_since_epoch().count()) * 86400 +
                                 hour * 3600 + minute * 60 + second - zone;
    return seconds > 0 ? seconds : 0;
}

// The flags that the letters of a "Status:" or "X-Status:" value name.
unsigned flagsOf(std::string_view value, bool extended) {
    // Letters count in upper case only, and each header has its own set: "D" means deleted in
    // "X-Status:" and nothing in "Status:".
    unsigned flags = 0;
    for (const char c : value) {
        if (extended) {
            flags |= c == 'A'   ? kFlagAnswered
                     : c == 'F' ? kFlagFlagged
                     : c == 'T' ? kFlagDraft
                     : c == 'D' ? kFlagDeleted
                                : 0u;
        } else {
            flags |= c == 'R' ? kFlagSeen : c == 'O' ? kFlagOld : 0u;
        }
    }
    return flags;
}

} // namespace

std::string mboxFromLine(std::int64_t delivered) {
    const std::time_t when = static_cast<std::time_t>(delivered);
    std::tm t{};
    // gmtime_r fails when the year does not fit into tm_year. The line then bears the epoch, so
    // that the message still gets a valid separator.
    if (::gmtime_r(&when, &t) == nullptr) {
        const std::time_t epoch = 0;
        ::gmtime_r(&epoch, &t);
    }
    char text[80];
    // %2d pads the day with a space as asctime does. The names come from the tables and not from
    // the locale, so looseTime can match the month again.
    std::snprintf(text, sizeof text, "From MAILER-DAEMON %s %s %2d %02d:%02d:%02d %04d\n",
                  kDays[t.tm_wday % 7], kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_year + 1900);
    return text;
}

std::int64_t mboxFromLineTime(std::string_view fromLine) {
    if (!isFromLine(fromLine)) {
        return 0;
    }
    // The sender is the first word after "From ".
    const std::size_t sender = fromLine.find_first_not_of(' ', 5);
    if (sender == std::string_view::npos) {
        return 0;
    }
    // The sender is left out because looseTime would take one made of digits for the day.
    const std::size_t after = fromLine.find(' ', sender);
    return after == std::string_view::npos ? 0 : looseTime(fromLine.substr(after));
}

std::int64_t dateHeaderTime(std::string_view message) {
    for (const Line& line : headerLines(message)) {
        if (beginsField(line.text, "Date")) {
            // The first Date field decides, even when it gives 0, and only its first line is read.
            return looseTime(line.text.substr(line.text.find(':') + 1));
        }
    }
    return 0;
}

unsigned takeStatusHeaders(std::string& message) {
    unsigned flags = 0;
    std::string kept;
    std::size_t copied = 0;
    bool removing = false;
    for (const Line& line : headerLines(message)) {
        // A continuation line keeps the decision made for its field: a folded status value goes as
        // a whole, and a folded line of another field stays whatever it holds.
        if (!isContinuation(line.text)) {
            const bool status = beginsField(line.text, "Status");
            removing = status || beginsField(line.text, "X-Status");
            if (removing) {
                flags |= flagsOf(line.text.substr(line.text.find(':') + 1), !status);
            }
        }
        if (removing) {
            // Copies the text between the last removed line and this one, then steps over the
            // line. line.next is at least 1, so copied is 0 after the loop only when nothing was
            // removed.
            kept.append(message, copied, line.begin - copied);
            copied = line.next;
        }
    }
    if (copied != 0) {
        kept.append(message, copied);
        message = std::move(kept);
    }
    return flags;
}

std::string withStatusHeaders(std::string_view message, unsigned flags) {
    std::string out(message);
    // This must come before header and first are taken: they are views into out, good only until
    // out changes.
    takeStatusHeaders(out);
    const std::vector<Line> header = headerLines(out);
    const Line first = lineAt(out, 0);
    // "A: b\r\n" has a text of 4 and next 6, more than 4 + 1; with a plain "\n" next is 5. The
    // first line speaks for the whole message.
    const bool crlf = first.next > first.text.size() + 1;
    const std::string end = crlf ? "\r\n" : "\n";
    std::string status;
    if ((flags & (kFlagSeen | kFlagOld)) != 0) {
        status += "Status: ";
        status += (flags & kFlagSeen) != 0 ? "R" : "";
        status += (flags & kFlagOld) != 0 ? "O" : "";
        status += end;
    }
    if ((flags & (kFlagAnswered | kFlagFlagged | kFlagDraft | kFlagDeleted)) != 0) {
        status += "X-Status: ";
        status += (flags & kFlagAnswered) != 0 ? "A" : "";
        status += (flags & kFlagFlagged) != 0 ? "F" : "";
        status += (flags & kFlagDraft) != 0 ? "T" : "";
        status += (flags & kFlagDeleted) != 0 ? "D" : "";
        status += end;
    }
    // At the blank line that ends the header; a message without one gets them in front, where the
    // reader finds them as well.
    const std::size_t blank = header.empty() ? 0 : header.back().next;
    const bool hasBlank = blank < out.size();
    out.insert(hasBlank ? blank : 0, status);
    return out;
}

void appendMboxrd(std::string& out, std::string_view message, std::string_view fromLine) {
    out += fromLine;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < message.size();) {
        // `at` is the start of a line on every pass, so a "From " in the middle of a line is not
        // touched.
        if (message[at] == '>' || message[at] == 'F') {
            const std::size_t quotes = message.find_first_not_of('>', at);
            if (quotes != std::string_view::npos && message.substr(quotes, 5) == "From ") {
                // The text before the line is copied, and the line itself waits behind the new
                // ">": ">From x" becomes ">>From x".
                out.append(message.substr(copied, at - copied));
                out += '>';
                copied = at;
            }
        }
        const std::size_t end = message.find('\n', at);
        if (end == std::string_view::npos) {
            break;
        }
        at = end + 1;
    }
    out.append(message.substr(copied));
    // The last line is closed first, so that the "\n" after it makes a real blank line, the one
    // that MboxReader::next drops.
    if (message.empty() || message.back() != '\n') {
        out += '\n';
    }
    out += '\n';
}

bool MboxReader::next(std::string& message) {
    message.clear();
    // Skipped when the call before has already read this message's separator, which is then still
    // in line_.
    while (!atMessage_) {
        if (!std::getline(in_, line_)) {
            return false;
        }
        atMessage_ = isFromLine(line_);
    }
    atMessage_ = false;
    from_ = line_;
    if (!from_.empty() && from_.back() == '\r') {
        from_.pop_back();
    }
    while (std::getline(in_, line_)) {
        if (isFromLine(line_)) {
            // This line opens the next message. It stays in line_ for the next call, so nothing
            // else may use line_ in between.
            atMessage_ = true;
            break;
        }
        const bool ended = !in_.eof(); // getline stopped at a line end, not at the end of the file
        if (isQuotedFromLine(line_)) {
            // Appends from index 1, so one ">" goes: ">>From x" gives ">From x".
            message.append(line_, 1);
        } else {
            message += line_;
        }
        if (ended) {
            message += '\n';
        }
    }
    // The blank line that ends every message belongs to the file, not to the message.
    if (!message.empty() && message.back() == '\n') {
        // A message "Hi\n" stands in the file as "Hi\n\n" and loses just the one "\n" added for
        // the file.
        message.pop_back();
    }
    return true;
}

// Copies the text and holds all its messages at once, so its memory grows with the text, unlike
// the reader's.
std::vector<std::string> mboxMessages(std::string_view text) {
    std::istringstream in{std::string(text)};
    MboxReader reader(in);
    std::vector<std::string> messages;
    std::string message;
    while (reader.next(message)) {
        messages.push_back(message);
    }
    return messages;
}

} // namespace platform

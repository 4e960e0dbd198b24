#include "platform/mail/mbox.h"

#include <sstream>

namespace platform {

namespace {

bool isFromLine(std::string_view line) {
    return line.substr(0, 5) == "From ";
}

// A line that the writer quoted: "From " after one or more ">".
bool isQuotedFromLine(std::string_view line) {
    const std::size_t quotes = line.find_first_not_of('>');
    return quotes != std::string_view::npos && quotes > 0 && line.substr(quotes, 5) == "From ";
}

} // namespace

void appendMboxrd(std::string& out, std::string_view message, std::string_view fromLine) {
    out += fromLine;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < message.size();) {
        if (message[at] == '>' || message[at] == 'F') {
            const std::size_t quotes = message.find_first_not_of('>', at);
            if (quotes != std::string_view::npos && message.substr(quotes, 5) == "From ") {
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
    if (message.empty() || message.back() != '\n') {
        out += '\n';
    }
    out += '\n';
}

bool MboxReader::next(std::string& message) {
    message.clear();
    while (!atMessage_) {
        if (!std::getline(in_, line_)) {
            return false;
        }
        atMessage_ = isFromLine(line_);
    }
    atMessage_ = false;
    while (std::getline(in_, line_)) {
        if (isFromLine(line_)) {
            atMessage_ = true;
            break;
        }
        const bool ended = !in_.eof(); // getline stopped at a line end, not at the end of the file
        if (isQuotedFromLine(line_)) {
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
        message.pop_back();
    }
    return true;
}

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

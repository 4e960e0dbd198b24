#pragma once
// Mail folders as mbox files in the mboxrd form, as mail clients keep them: each message begins
// with a "From " line and ends with one blank line; a line of the message that begins with "From "
// after any number of ">" gets one ">" more, which the reader takes away again. A message that
// does not end with a line end gets one.
//
// Pure text work; the reader streams, so a folder file of any size needs the memory of its
// largest message only.

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Appends one message in the mboxrd form, headed by `fromLine` ("From SENDER DATE\n"). Only lines
// that need a ">" are touched; the rest is copied in one piece.
void appendMboxrd(std::string& out, std::string_view message, std::string_view fromLine);

// Reads the messages of an mboxrd file one at a time. Text before the first "From " line is no
// message and is passed over.
class MboxReader {
public:
    explicit MboxReader(std::istream& in) : in_(in) {}
    // The next message into `message` (its memory reused); false at the end of the file. A read
    // failure of the stream ends the file too: callers check the stream's bad() afterwards.
    bool next(std::string& message);

private:
    std::istream& in_;
    std::string line_;
    bool atMessage_ = false; // the "From " line of the next message has been read
};

// Every message of an mboxrd text.
std::vector<std::string> mboxMessages(std::string_view text);

} // namespace platform

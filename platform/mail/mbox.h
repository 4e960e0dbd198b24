#pragma once
// Mail folders as mbox files in the mboxrd form, as mail clients keep them: each message begins
// with a "From " line and ends with one blank line; a line of the message that begins with "From "
// after any number of ">" gets one ">" more, which the reader takes away again. A message that
// does not end with a line end gets one.
//
// The exporter writes each message's own time into its "From " line (its delivery, else its Date
// header), so that an unchanged folder always gives the same bytes, and its flags as the "Status:"
// and "X-Status:" headers that mail clients write into mbox files: "Status:" R seen, O old;
// "X-Status:" A answered, F flagged, T draft, D deleted. They stand at the end of the message's
// header and are taken out again when the message goes back into a store.
//
// Pure text work; the reader streams, so a folder file of any size needs the memory of its
// largest message only.

#include <cstdint>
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
    // The "From " line of the message that next() gave last (without its line end).
    const std::string& fromLine() const { return from_; }

private:
    std::istream& in_;
    std::string line_;
    std::string from_;
    bool atMessage_ = false; // the "From " line of the next message has been read
};

// The "From " line of a message delivered at `delivered` (seconds since 1970, UTC):
// "From MAILER-DAEMON Thu Mar 13 09:00:00 2008\n", the time in the asctime form, in UTC.
std::string mboxFromLine(std::int64_t delivered);

// The time of a "From " line: the asctime form after the sender, as mboxFromLine and mail clients
// write it, taken as UTC. 0 when the line holds no such time.
std::int64_t mboxFromLineTime(std::string_view fromLine);

// The time of a message's "Date:" header ("Thu, 13 Mar 2008 09:00:00 +0100", its zone applied;
// a zone named by letters other than UT, GMT and Z counts as UTC). 0 when there is none to read.
std::int64_t dateHeaderTime(std::string_view message);

// The message with the "Status:" and "X-Status:" headers of `flags` (MessageFlag values) at the
// end of its header, in the message's own line ends; any such headers it had are replaced. A
// header gets no line when none of its flags are set.
std::string withStatusHeaders(std::string_view message, unsigned flags);

// Takes the "Status:" and "X-Status:" headers out of a message's header and answers the flags they
// name (letters they do not know are passed over). A message without them stays as it is.
unsigned takeStatusHeaders(std::string& message);

// Every message of an mboxrd text.
std::vector<std::string> mboxMessages(std::string_view text);

} // namespace platform

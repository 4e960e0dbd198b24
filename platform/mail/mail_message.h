#pragma once
// One message of a mailbox as the stores hand it on and take it back: its bytes, the flags a mail
// client keeps for it, and the time it was delivered.

#include <cstdint>
#include <string>

namespace platform {

// The flags of a message, as IMAP and Maildir keep them.
enum MessageFlag : unsigned {
    kFlagSeen = 1,     // read (IMAP \Seen, Maildir "S")
    kFlagAnswered = 2, // replied to (\Answered, "R")
    kFlagFlagged = 4,  // marked for attention (\Flagged, "F")
    kFlagDraft = 8,    // a draft (\Draft, "D")
    kFlagDeleted = 16, // marked for deletion (\Deleted, "T")
    kFlagOld = 32,     // no longer new: a client has seen it arrive (Maildir "cur", IMAP not \Recent)
    kAllMessageFlags = 63,
};

struct MailMessage {
    std::string bytes;          // exactly as stored
    unsigned flags = 0;         // MessageFlag values
    std::int64_t delivered = 0; // seconds since 1970-01-01 UTC; 0 when the store does not know it
};

} // namespace platform

#pragma once
// The subscribers' mailboxes on the machine's mail servers. machine.ini names the store of each
// server name that the host server uses ("Mail Server Name"), one section per server:
//
//   [mailstore SRV1]
//   maildir = mail/SRV1        ; a Maildir tree (relative to the machine directory, or absolute):
//                              ;   one Maildir++ folder per mailbox, named by the mailbox's alias
//                              ;   (<tree>/jsmith: its cur/new/tmp are the Inbox, <tree>/jsmith/
//                              ;   ".Sent Items" another folder, ".Inbox.Projects" a sub-folder of
//                              ;   the Inbox; each such folder holds a "maildirfolder" file, as
//                              ;   Dovecot and Courier write them)
//
//   [mailstore SRV2]
//   imap = 127.0.0.1:10143     ; an IMAP server (plain IMAP, meant for a loopback or a trusted link)
//   account = backupadmin      ; an administrator that may read every mailbox: logs in as
//                              ;   "<mailbox><separator><account>" (Dovecot's master user login)
//   master_separator = *
//   secret_file = /path        ; the administrator's password, in a file readable by its owner only
//   timeout = 30               ; seconds a server may stay silent before it is given up
//   mailbox_timeout = 1800     ; seconds a mailbox's whole export or import may take (a server
//                              ;   that sends a byte now and then is never silent for long)
//
// After its first time-out, of either kind, an IMAP server is given up: every later call on the
// object fails at once, so that a server that stopped answering costs one time-out, not one per
// mailbox. A mailbox's time starts with the first call that names it after a call for another.
//
// The Inbox has one name, "Inbox", also as the parent of its sub-folders ("Inbox/Projects"): a
// folder name whose first part is the Inbox in any letter case ("INBOX/Projects") names the same
// folder, on the server the sub-folder of its INBOX, in a Maildir tree ".Inbox.Projects".
//
// An IMAP server is spoken to through VMime; a Maildir tree is read and written directly, its
// folder names in IMAP's modified UTF-7 as Dovecot writes them. Messages are handed on exactly as
// the store holds them, with their flags, and added back (a restore) exactly as given, flags
// included.
//
// Failures raise MailStoreError with a text for the export log: an unknown server, a missing
// mailbox (MailboxNotFound), a store that cannot be read or written, a server that does not answer
// within the time-out or does not finish a mailbox within its time, a server given up before, a
// secret file that others may read. Threads: one thread at a time per object.

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mail/mail_message.h"

namespace platform {

struct MachineConfig;

class MailStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The store holds no mailbox of that name.
class MailboxNotFound : public MailStoreError {
public:
    using MailStoreError::MailStoreError;
};

class MailStore {
public:
    virtual ~MailStore() = default;
    // Every folder of a mailbox, the Inbox first as "Inbox", then the others in name order;
    // sub-folders as "Parent/Child", the Inbox's as "Inbox/Child" whatever the server calls it. Raises
    // MailStoreError when the mailbox does not exist or cannot be read.
    virtual std::vector<std::string> folders(std::string_view mailbox) = 0;
    // Hands every message of a folder to `sink`, oldest first, as the store holds it (bytes), with
    // its flags and its delivery time: a Maildir message's file time, for IMAP none (0: the library
    // does not give the server's internal date). Raises MailStoreError when the folder cannot be
    // read; messages handed on before stay handed.
    virtual void readMessages(std::string_view mailbox, std::string_view folder,
                              const std::function<void(const MailMessage& message)>& sink) = 0;
    // Adds the messages that `next` gives (it fills its argument and answers true, or answers false
    // at the end) to a folder of a mailbox, in that order, each after the messages already there,
    // with its flags and, when not 0, its delivery time: in a Maildir tree a message goes into
    // "cur" when it is old, else into "new", its name ending in its flag letters (a new message
    // without flags has none), the file's time set to the delivery; an IMAP server is given the flags and the
    // time with the message (whether it is new is the server's to say). Creates the folder, and in a Maildir
    // tree the mailbox, when missing. Returns how many were added. Raises MailStoreError when the store
    // cannot be written; the messages added before stay, a message half-written is never seen in the folder.
    virtual std::size_t addMessages(std::string_view mailbox, std::string_view folder,
                                    const std::function<bool(MailMessage& message)>& next) = 0;
};

// The store of a server name (section "[mailstore NAME]", name without regard to letter case).
// Raises MailStoreError when the machine names no store for it or its settings are bad.
std::unique_ptr<MailStore> openMailStore(const MachineConfig& config, std::string_view serverName);

// A Maildir tree directly (tests and tools). A mailbox's folder in the tree is found without
// regard to letter case, as Windows finds names ("Upper" reads the folder "upper"); a name that
// several folders match so is refused with MailStoreError.
std::unique_ptr<MailStore> openMaildirStore(const std::string& tree);

// Whether a mailbox name may name a mailbox at all: not empty, no path separators, not "." or "..".
bool isPlainMailboxName(std::string_view mailbox);

} // namespace platform

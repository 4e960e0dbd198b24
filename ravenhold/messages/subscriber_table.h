#pragma once
// The list of mailboxes that the export program exports, built from the host database before each
// message backup: "Mailboxes.txt" in the program folder (one mailbox distinguished name per line)
// and "SubscriberInfo.mdb" (alias, distinguished name and object id of every listed subscriber),
// built in the program folder from the template "EmptyDB.mdb" and copied into the target.

#include <string>

namespace ravenhold {

class Program;

inline constexpr const char* kMailboxListFile = "Mailboxes.txt";
inline constexpr const char* kSubscriberDatabaseFile = "SubscriberInfo.mdb";
inline constexpr const char* kSubscriberTemplateFile = "EmptyDB.mdb";

// Lists every subscriber of type 1 whose address has at least 5 characters, in the order the host
// database returns them. A subscriber whose mailbox name the system's code page cannot hold (the list
// is written in it) is not listed: one error line names the subscriber and the first character
// the code page lacks. False, after its message boxes and one error line, when the template is
// missing or a database cannot be opened: the message backup is then left out. Failures after that
// are logged one by one and the result stays true. `target` ends with a backslash.
bool BuildSubscriberTable(Program& program, const std::string& target);

} // namespace ravenhold

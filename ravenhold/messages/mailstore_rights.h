#pragma once
// Before any message backup on a host server that uses Active Directory: does the account that
// runs the program hold the "Send-As" and "Receive-As" rights on every mail store that holds a
// subscriber? The rights tool Vorn answers it. The stores are listed from the host database into
// "c:\MailStoreInput.txt", the tool is copied to "c:\vorn.exe" and run in the root of drive C
// (which stays the program's current directory), and its records in "C:\VORN.OUT" name the stores
// that fail.

namespace ravenhold {

class Program;

// True when the tool reported no store without the rights. False when a store fails (interactive:
// two message boxes naming the stores), when "C:\VORN.OUT" is missing or cannot be read (a message
// box), or when a failure left the answer unknown. Every other failure shows a message box in the
// common error format and the check goes on with its next step.
//
// In a silent run a false answer drops the message backup with nobody to see a box, so instead of
// those boxes the reason (the two lines naming the stores, the missing result file, or the error
// line of a result file that could not be read) goes into one error entry of the application event
// log and, as error lines, into the backup log: at once while one is open, else kept for the run's
// log (BackupLog::WriteLogLineOnceOpen), whose error count, and so the exit code, takes them.
bool bAccountHasMailstoreRights(Program& program);

} // namespace ravenhold

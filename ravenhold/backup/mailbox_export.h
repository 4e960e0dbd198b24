#pragma once
// Step 8 of the backup run, with the message option chosen: the subscribers' mailboxes exported
// into the target by the export program (ExMerge; here the project's own exmerge.exe beside the
// program). The step has the mailbox list built, chooses the export program's directory, places the
// program and its "exmerge.ini" there (the template of the current language, then ten keys of the
// section "EXMERGE"), runs it in batch mode and waits for it, and has its log evaluated. Of the
// export folder it vouches only for the folders of the mailboxes the log reports processed; every
// other entry (what an export that ended part-way left) is removed, one failure of the run each.
//
// Operations run under the run's failure rule, except the placing of the program and its
// template, whose failures are ignored (a missing program then fails to start, and the missing log
// says so).

#include <string>

#include "ravenhold/common/backup_options.h"

namespace ravenhold {

class RunContext;
struct CaptureSteps;

// Registry keys (HKEY_LOCAL_MACHINE) and values the step reads.
inline constexpr const char* kGarvell55ServerKey =
    "SOFTWARE\\Tarnwick\\Directory Connectors\\Garvell55\\1.00\\Server";
inline constexpr const char* kGarvell55PortValue = "LDAP Port";
inline constexpr const char* kBrayfieldSetupKey = "SOFTWARE\\Tarnwick\\Brayfield Setup\\1.0\\Properties";
inline constexpr const char* kBrayfieldPortValue = "LDAPPortNumber";
inline constexpr const char* kExchangeSetupKey = "SOFTWARE\\Microsoft\\Exchange\\Setup";
inline constexpr const char* kPimKey = "SOFTWARE\\Tarnwick\\Pim\\1.00";
inline constexpr const char* kMailServerNameValue = "Mail Server Name";

// "ListOfFolders": the chosen folders joined as they are appended ("Inbox", ";Deleted Items",
// ";Sent Items"), empty for the entire mailbox.
std::string ExportFolderList(const BackupOptions& options);

// The shipped "exmerge.ini" template for a language: "_DEU", "_FRA" or "_JPN" appended for 1031,
// 1036 and 1041.
std::string ExportTemplateName(int languageId);

// The step (progress box 7 is checked by the run before it).
void ExportMailboxes(RunContext& run);

// Puts step 8 into the run's capture procedures.
void InstallMailboxExport(CaptureSteps& steps);

} // namespace ravenhold

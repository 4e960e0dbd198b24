#pragma once
// The backup choices a run consumes, as the main window's controls hold them and the settings store
// saves them, and the progress boxes a run checks as its groups of steps begin.

#include <string>

namespace ravenhold {

// Where the saved options live (HKEY_LOCAL_MACHINE), under the names of BackupOptions.
inline constexpr const char* kSettingsKey = "Software\\Tarnwick\\DisasterRecovery\\Settings";

// The backup choices, read from the window's controls (a yes/no field is yes when its box is
// checked).
struct BackupOptions {
    std::string BackupTargetPath;
    bool IncludeMessages = false;
    bool BackupInbox = false;
    bool BackupDeletedItems = false;
    bool BackupSentItems = false;
    bool BackupEntireMailbox = false;
    bool IncludeReportsData = false;
    bool IncludeCertificates = false;
    bool UseTwoHopMethod = false;
    std::string LocalBackupPath;
};

// The eight progress boxes, numbered top to bottom.
enum class ProgressBox {
    Registry = 1,
    SwitchFiles = 2,
    Greetings = 3,
    RoutingRules = 4,
    KovraDB = 5,
    ReportDB = 6,
    Messages = 7,
    Complete = 8,
};

} // namespace ravenhold

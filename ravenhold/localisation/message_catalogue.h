#pragma once
// The program's own message table, English (United States): the texts that windows, message boxes
// and some log lines show, by message number. Numbers not listed carry no message. Language
// resource files (Ravenhold_XXX.dll) hold translations under the same numbers.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ravenhold {

// The numbers of the messages the program's code asks for by number, named for what they say.
namespace msg {
inline constexpr int kNoExportLog = 0;
inline constexpr int kErrorsPressOkToView = 2;
inline constexpr int kNumberEquals = 3;
inline constexpr int kBackupCompleteTitle = 15;
inline constexpr int kBackupComplete = 19;
inline constexpr int kScheduleNeedsTarget = 20;
inline constexpr int kFormLoadError = 33;
inline constexpr int kVersionBelow31 = 34;
inline constexpr int kVersionAbove4 = 35;
inline constexpr int kNoLogAtLocation = 57;
inline constexpr int kNoLanguagesLoaded = 58;
inline constexpr int kTaskNameTaken = 61;
inline constexpr int kConfirmDeleteTask = 72;
inline constexpr int kVersionBelow30 = 73;
inline constexpr int kTypeTaskName = 74;
inline constexpr int kProgramTitle = 76;
inline constexpr int kHostNotRunningAborted = 78;
inline constexpr int kHostMustRun = 79;
inline constexpr int kSpecifyTarget = 82;
inline constexpr int kNoMailstoreRights = 101;
inline constexpr int kMailstoreRightsAdvice = 102;
inline constexpr int kNoTapeReplacement = 103;
inline constexpr int kRunTallyscopeFirst = 104;
inline constexpr int kRemoteSessionPaths = 105;
inline constexpr int kUnsupportedMessageStore = 106;
inline constexpr int kRunErrorPrefix = 108;
inline constexpr int kVersionBelow31Exiting = 109;
inline constexpr int kDirtyBackup = 110;
inline constexpr int kRightsCheckErrorTail = 111;
inline constexpr int kSelectExistingFolder = 116;
inline constexpr int kTwoHopWithoutLocalFolderSilent = 119;
inline constexpr int kNoTargetSilent = 120;
inline constexpr int kTwoHopWithoutLocalFolder = 121;
inline constexpr int kTwoHopFolderIsTargetSilent = 123;
inline constexpr int kBuild = 124;
inline constexpr int kTwoHopFolderIsTarget = 125;
inline constexpr int kTargetNotWritableSilent = 129;
inline constexpr int kTargetNotWritable = 130;
inline constexpr int kNoMessagesFromUpgradeCd = 131;
} // namespace msg

// One row of the table. Messages that name the maker's tools web site show its host name between
// `text` and `tail`; the host name comes from the setting ToolsSiteAddress.
struct CatalogueEntry {
    int number;
    std::string_view text;
    bool namesToolsSite;
    std::string_view tail;
};

// Every row, in ascending order of number.
std::span<const CatalogueEntry> MessageCatalogue();

// The text of a message with `toolsSiteHost` filled in where the message names the tools web site;
// nullopt for a number the table does not hold.
std::optional<std::string> OwnMessageText(int number, std::string_view toolsSiteHost);

} // namespace ravenhold

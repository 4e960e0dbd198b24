#include "ravenhold/messages/mailstore_rights.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/sql/sql_server.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/common/external_program.h"
#include "ravenhold/common/vb_text.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/host_database.h"

namespace ravenhold {

namespace {

constexpr const char* kToolCopy = "c:\\vorn.exe";
constexpr const char* kInputFile = "c:\\MailStoreInput.txt";
constexpr const char* kOutputFile = "C:\\VORN.OUT";
constexpr const char* kToolCommandLine = "C:\\VORN.EXE /i:MailstoreInput.txt";
constexpr const char* kCrLf = "\r\n";
constexpr int kJapanese = 1041;

constexpr const char* kMissingOutput =
    "Error - C:\\VORN.OUT file not created - message store checks could not be made";
constexpr const char* kSilentNoRights =
    "(error) The account Pelx is running under does not have 'Send as' and 'Recieve as' rights on one or "
    "more "
    "message stores that Kovra subscribers are associated with.  The following mailstores failed the check "
    "against this account: ";
constexpr const char* kSilentAdvice =
    "    Backup of the message store will fail with this account - please review the help file for more "
    "details on how to properly grant these rights before backing up the message data for subscribers.";

} // namespace

bool bAccountHasMailstoreRights(Program& program) {
    platform::Machine& machine = program.machine();
    platform::FileSystem& files = machine.files();
    Localisation& language = program.localisation();
    const auto show = [&](const std::string& text) {
        AttemptQuietly([&] { program.ui().messageBox(text, ui::vbOKOnly, kProgramName); });
    };
    const auto errorLine = [&](const platform::Error& e) {
        std::string tail;
        AttemptQuietly([&] { tail = language.mymyLoadString(111); });
        return "(error):" + std::to_string(e.number()) + " (" + e.description() + tail;
    };
    const auto report = [&](const platform::Error& e) { show(errorLine(e)); };
    const auto attempt = [&](auto&& statement) { return Attempt(statement, report); };
    // An unattended run has nobody to tell that its message backup is dropped: it says why as an
    // error event, and in error lines that its backup log takes once it is open, so that the run
    // counts the failure.
    const auto dropSilently = [&](const std::vector<std::string>& lines) {
        std::string event;
        for (const std::string& line : lines) {
            event += (event.empty() ? "" : kCrLf) + line;
            program.log().WriteLogLineOnceOpen(line, true);
        }
        AttemptQuietly([&] { program.LogEvent(event, platform::EventType::Error); });
    };

    // 1, 2: one identifier per store that holds subscribers; a cursor that fails ends the list.
    std::string stores;
    {
        std::unique_ptr<platform::sql::Connection> host;
        std::unique_ptr<platform::sql::Rows> rows;
        attempt([&] {
            host = program.sqlServer().openConnection(kHostDatabaseConnection);
            rows = host->execute(kSubscriberMailstoresQuery);
        });
        const char* column = language.CurrentLanguageId() == kJapanese ? "DirectoryID" : "MailDatabase";
        for (;;) {
            bool atEnd = true;
            if (!rows || !attempt([&] { atEnd = rows->eof(); }) || atEnd) {
                break;
            }
            attempt([&] { stores += rows->field(column).text() + kCrLf; });
            if (!attempt([&] { rows->moveNext(); })) {
                break;
            }
        }
    }

    // 3: the tool for this check; it goes again at the end.
    AttemptQuietly([&] { files.copyFile(program.programFolder() + "\\vorn.exe", kToolCopy, true); });
    // A result file of an earlier check must not pass for this one's when the tool fails to start.
    AttemptQuietly([&] {
        if (files.fileExists(kOutputFile)) {
            files.deleteFile(kOutputFile, true);
        }
    });
    // 4: the input, ended by an empty line.
    attempt([&] { files.writeAll(kInputFile, machine.codePage().toAnsi(stores + kCrLf)); });
    // 5: the tool works in its current directory.
    attempt([&] {
        machine.paths().changeDrive('C');
        machine.paths().changeDirectory("C:\\");
    });
    // 6
    attempt([&] {
        const std::uint32_t pid =
            StartProgram(machine.processes(), kToolCommandLine, platform::kMinimizedNoFocus);
        WaitForProgramExit(machine.processes(), pid, -1);
    });
    // 7
    if (!files.fileExists(kOutputFile)) {
        if (program.SilentMode) {
            dropSilently({std::string("(error) ") + kMissingOutput});
        } else {
            show(kMissingOutput);
        }
        return false;
    }
    // 8: records whose last three characters are "0" in quotes name a store without the rights.
    std::string failedStores;
    std::string unread;
    const bool read = Attempt(
        [&] {
            const std::string text = machine.codePage().fromAnsi(files.readAll(kOutputFile));
            std::size_t at = 0;
            while (at < text.size()) {
                std::size_t end = text.find_first_of("\r\n", at);
                if (end == std::string::npos) {
                    end = text.size();
                }
                const std::string line = text.substr(at, end - at);
                at = end + (text.compare(end, 2, kCrLf) == 0 ? 2 : 1);
                if (Len(line) >= 8 && platform::equalsNoCase(line.substr(line.size() - 3), "\"0\"")) {
                    failedStores += line.substr(0, line.size() - 4) + kCrLf + kCrLf;
                }
            }
        },
        [&](const platform::Error& e) {
            if (program.SilentMode) {
                unread = errorLine(e);
            } else {
                report(e);
            }
        });
    // 9: an unread result proves nothing.
    bool result = false;
    if (read && failedStores.empty()) {
        result = true;
    } else if (!failedStores.empty()) {
        if (program.SilentMode) {
            dropSilently({kSilentNoRights + std::string(kCrLf) + kCrLf + failedStores, kSilentAdvice});
        } else {
            show(language.mymyLoadString(101) + kCrLf + kCrLf + failedStores);
            show(language.mymyLoadString(102));
        }
    } else if (program.SilentMode) {
        dropSilently({unread});
    }
    // 10: a read-only copy stays.
    AttemptQuietly([&] {
        if (files.fileExists(kToolCopy)) {
            files.deleteFile(kToolCopy, false);
        }
    });
    return result;
}

} // namespace ravenhold

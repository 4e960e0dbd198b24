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
#include "ravenhold/localisation/message_catalogue.h"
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

// One check of the running account's rights, in its named pieces.
class RightsCheck {
public:
    explicit RightsCheck(Program& program)
        : program_(program), machine_(program.machine()), files_(machine_.files()),
          language_(program.localisation()) {}

    bool run() {
        const std::string stores = subscriberStores();
        placeTool();
        writeStoreList(stores);
        runTool();
        if (!files_.fileExists(kOutputFile)) {
            if (program_.SilentMode) {
                dropSilently({std::string("(error) ") + kMissingOutput});
            } else {
                show(kMissingOutput);
            }
            return false;
        }
        const bool result = judge();
        removeTool();
        return result;
    }

private:
    void show(const std::string& text) {
        AttemptQuietly([&] { program_.ui().messageBox(text, ui::vbOKOnly, kProgramName); });
    }
    std::string errorLine(const platform::Error& e) {
        std::string tail;
        AttemptQuietly([&] { tail = language_.mymyLoadString(msg::kRightsCheckErrorTail); });
        return "(error):" + std::to_string(e.number()) + " (" + e.description() + tail;
    }
    void report(const platform::Error& e) { show(errorLine(e)); }
    template <class Statement> bool attempt(Statement&& statement) {
        return Attempt(statement, [&](const platform::Error& e) { report(e); });
    }
    // An unattended run has nobody to tell that its message backup is dropped: it says why as an
    // error event, and in error lines that its backup log takes once it is open, so that the run
    // counts the failure.
    void dropSilently(const std::vector<std::string>& lines) {
        std::string event;
        for (const std::string& line : lines) {
            event += (event.empty() ? "" : kCrLf) + line;
            program_.log().WriteLogLineOnceOpen(line, true);
        }
        AttemptQuietly([&] { program_.LogEvent(event, platform::EventType::Error); });
    }

    // One identifier per store that holds subscribers, each followed by CR LF; a cursor that fails
    // ends the list.
    std::string subscriberStores() {
        std::string stores;
        std::unique_ptr<platform::sql::Connection> host;
        std::unique_ptr<platform::sql::Rows> rows;
        attempt([&] {
            host = program_.sqlServer().openConnection(kHostDatabaseConnection);
            rows = host->execute(kSubscriberMailstoresQuery);
        });
        const char* column = language_.CurrentLanguageId() == kJapanese ? "DirectoryID" : "MailDatabase";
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
        return stores;
    }

    // The tool for this check (it goes again at the end); a result file of an earlier check must not
    // pass for this one's when the tool fails to start.
    void placeTool() {
        AttemptQuietly([&] { files_.copyFile(program_.programFolder() + "\\vorn.exe", kToolCopy, true); });
        AttemptQuietly([&] {
            if (files_.fileExists(kOutputFile)) {
                files_.deleteFile(kOutputFile, true);
            }
        });
    }

    // The tool's input, ended by an empty line.
    void writeStoreList(const std::string& stores) {
        attempt([&] { files_.writeAll(kInputFile, machine_.codePage().toAnsi(stores + kCrLf)); });
    }

    // The tool works in its current directory, the root of drive C; it is waited for.
    void runTool() {
        attempt([&] {
            machine_.paths().changeDrive('C');
            machine_.paths().changeDirectory("C:\\");
        });
        attempt([&] {
            const std::uint32_t pid =
                StartProgram(machine_.processes(), kToolCommandLine, platform::kMinimizedNoFocus);
            WaitForProgramExit(machine_.processes(), pid, -1);
        });
    }

    // The tool's records: those whose last three characters are "0" in quotes name a store without
    // the rights. True when every store has them; an unread result proves nothing.
    bool judge() {
        std::string failedStores;
        std::string unread;
        const bool read = Attempt(
            [&] {
                const std::string text = machine_.codePage().fromAnsi(files_.readAll(kOutputFile));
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
                if (program_.SilentMode) {
                    unread = errorLine(e);
                } else {
                    report(e);
                }
            });
        if (read && failedStores.empty()) {
            return true;
        }
        if (!failedStores.empty()) {
            if (program_.SilentMode) {
                dropSilently({kSilentNoRights + std::string(kCrLf) + kCrLf + failedStores, kSilentAdvice});
            } else {
                show(language_.mymyLoadString(msg::kNoMailstoreRights) + kCrLf + kCrLf + failedStores);
                show(language_.mymyLoadString(msg::kMailstoreRightsAdvice));
            }
        } else if (program_.SilentMode) {
            dropSilently({unread});
        }
        return false;
    }

    // A read-only copy of the tool stays.
    void removeTool() {
        AttemptQuietly([&] {
            if (files_.fileExists(kToolCopy)) {
                files_.deleteFile(kToolCopy, false);
            }
        });
    }

    Program& program_;
    platform::Machine& machine_;
    platform::FileSystem& files_;
    Localisation& language_;
};

} // namespace

bool bAccountHasMailstoreRights(Program& program) {
    return RightsCheck(program).run();
}

} // namespace ravenhold

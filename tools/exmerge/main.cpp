// exmerge.exe: the export program that the backup program runs for its message backup, in place of
// Microsoft's Exchange Mailbox Merge program. It does that program's export job on the machine's
// mail stores (platform/mail): it reads "exmerge.ini" from its own folder (section "EXMERGE"), the
// mailbox list named there, and exports each listed mailbox from the store of "SourceServerName"
// into "DataDirectoryName": one folder per mailbox (named by its alias, the last "cn=" of its
// distinguished name), one mbox file per mail folder ("Inbox.mbox"; a sub-folder "Inbox/Projects"
// as "Inbox.sbd/Projects.mbox", as mail clients keep them), each message as stored, in the mboxrd
// form (a line beginning with "From " after any number of ">" gets one ">" more).
//
// "ListOfFolders" (names separated by ";", letter case ignored) chooses the folders; empty, every
// folder. "ApplyActionToSubFolders" 1 adds the sub-folders of the chosen ones.
//
// Its log ("LogFileName"): a line per mailbox, then the summary "[hh:mm:ss] N mailboxes
// successfully processed. M mailboxes not processed." and one closing line. A mailbox that is
// missing, unreadable or fails part-way is not processed and its partial output is removed; a
// server that stays silent beyond the store's time-out fails the mailbox it was reading.
//
// "MergeAction" 1 does the import instead, for a restore: each listed mailbox's folder below
// "DataDirectoryName" is read back (every mbox file, or the folders that "ListOfFolders" chooses)
// and its messages added to the store of "DestServerName", the mailbox and its folders created
// where missing. "DataImportMethod" 1 merges: a message already in the folder (the same bytes) is
// not added again; 0 copies every message. A mailbox that fails part-way is not processed; the
// messages added before stay.
//
// It never waits for a person, with or without its batch switch "-B". Exit codes: 0 every mailbox
// processed; 1 some were not; 2 the settings could not be read or the log not written.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/core/sha256.h"
#include "platform/core/text.h"
#include "platform/files/host_write.h"
#include "platform/mail/mail_store.h"
#include "platform/mail/mbox.h"
#include "platform/text/codepage.h"
#include "tools/exmerge/settings.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAllProcessed = 0;
constexpr int kSomeNotProcessed = 1;
constexpr int kCannotRun = 2;

// A file the program writes in the backup folder, opened through the platform's one open for writing:
// a link or FIFO planted under its name is replaced, never written through or waited on.
class HostFile {
public:
    HostFile(fs::path file, platform::HostWrite how)
        : file_(std::move(file)), fd_(platform::openHostForWriting(file_, how)) {}
    ~HostFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                throw std::runtime_error("cannot write " + file_.string());
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void close() {
        if (::close(std::exchange(fd_, -1)) != 0) {
            throw std::runtime_error("cannot write " + file_.string());
        }
    }

private:
    fs::path file_;
    int fd_;
};

// A host file whose name matches without regard to case, in a host folder.
std::optional<fs::path> findNoCase(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (platform::equalsNoCase(entry.path().filename().string(), name)) {
            return entry.path();
        }
    }
    return std::nullopt;
}

std::string readHost(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Exporter {
public:
    Exporter(const platform::MachineConfig& config, fs::path logFile)
        : clock_(platform::makeClock(config)), codePage_(config.ansiCodePage), logFile_(std::move(logFile)) {
        HostFile(logFile_, platform::HostWrite::Truncate).close();
    }

    void line(const std::string& text) {
        HostFile out(logFile_, platform::HostWrite::Append);
        out.write(codePage_.toAnsi("[" + time() + "] " + text) + "\r\n");
        out.close();
    }

    // Exports one mailbox; false (after its line) when it is not processed.
    bool exportMailbox(platform::MailStore* store, const std::string& storeProblem, const std::string& dn,
                       const fs::path& dataFolder, const exmerge::Choice& choice) {
        const std::string alias = exmerge::aliasOf(dn);
        const fs::path target = dataFolder / alias;
        try {
            if (store == nullptr) {
                throw platform::MailStoreError(storeProblem);
            }
            if (!platform::isPlainMailboxName(alias)) {
                throw platform::MailStoreError("no mailbox name in the distinguished name");
            }
            std::error_code ec;
            fs::remove_all(target, ec);
            std::size_t folders = 0;
            std::size_t messages = 0;
            const std::string fromLine = "From MAILER-DAEMON " + asctimeNow() + "\n";
            for (const std::string& folder : store->folders(alias)) {
                if (!choice.wants(folder)) {
                    continue;
                }
                const fs::path file = exmerge::folderFile(target, folder);
                fs::create_directories(file.parent_path());
                HostFile out(file, platform::HostWrite::Truncate);
                std::string chunk;
                store->readMessages(alias, folder, [&](std::string_view message) {
                    chunk.clear();
                    platform::appendMboxrd(chunk, message, fromLine);
                    out.write(chunk);
                    ++messages;
                });
                out.close();
                ++folders;
            }
            line("Mailbox '" + dn + "' processed: " + std::to_string(messages) + " messages in " +
                 std::to_string(folders) + " folders exported to " + target.filename().string() + ".");
            return true;
        } catch (const std::exception& e) {
            std::error_code ec;
            if (!alias.empty() && platform::isPlainMailboxName(alias)) {
                fs::remove_all(target, ec);
            }
            line("Error: mailbox '" + dn + "' not processed: " + e.what());
            return false;
        }
    }

    // Imports one mailbox from its export folder; false (after its line) when it is not processed.
    bool importMailbox(platform::MailStore* store, const std::string& storeProblem, const std::string& dn,
                       const fs::path& dataFolder, const std::string& dataFolderName,
                       const exmerge::Choice& choice, bool merge) {
        const std::string alias = exmerge::aliasOf(dn);
        try {
            if (store == nullptr) {
                throw platform::MailStoreError(storeProblem);
            }
            if (!platform::isPlainMailboxName(alias)) {
                throw platform::MailStoreError("no mailbox name in the distinguished name");
            }
            const fs::path source = dataFolder / alias;
            std::error_code ec;
            if (!fs::is_directory(source, ec)) {
                throw std::runtime_error("no export of it in " + dataFolderName);
            }
            std::vector<std::string> existing;
            if (merge) {
                try {
                    existing = store->folders(alias);
                } catch (const platform::MailboxNotFound&) {
                    // a mailbox that is gone is created with its first folder
                }
            }
            std::size_t folders = 0;
            std::size_t added = 0;
            std::size_t alreadyThere = 0;
            for (const exmerge::ExportedFolder& folder : exmerge::exportedFolders(source)) {
                if (!choice.wants(folder.name)) {
                    continue;
                }
                // The messages already in the folder, by their digest and how often each is there.
                std::map<platform::Sha256Digest, std::size_t> present;
                if (std::any_of(existing.begin(), existing.end(), [&](const std::string& f) {
                        return platform::equalsNoCase(f, folder.name);
                    })) {
                    store->readMessages(alias, folder.name, [&](std::string_view message) {
                        ++present[platform::sha256(message)];
                    });
                }
                std::ifstream in(folder.file, std::ios::binary);
                if (!in) {
                    throw std::runtime_error("cannot read " + folder.file.string());
                }
                platform::MboxReader reader(in);
                added += store->addMessages(alias, folder.name, [&](std::string& message) {
                    while (reader.next(message)) {
                        if (present.empty()) {
                            return true;
                        }
                        const auto same = present.find(platform::sha256(message));
                        if (same == present.end()) {
                            return true;
                        }
                        ++alreadyThere;
                        if (--same->second == 0) {
                            present.erase(same);
                        }
                    }
                    return false;
                });
                if (in.bad()) {
                    throw std::runtime_error("cannot read " + folder.file.string());
                }
                ++folders;
            }
            line("Mailbox '" + dn + "' processed: " + std::to_string(added) + " messages in " +
                 std::to_string(folders) + " folders imported from " + alias +
                 (merge ? " (" + std::to_string(alreadyThere) + " already there)." : "."));
            return true;
        } catch (const std::exception& e) {
            line("Error: mailbox '" + dn + "' not processed: " + e.what());
            return false;
        }
    }

private:
    std::string time() const {
        const platform::LocalDateTime t = clock_->localNow();
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
        return text;
    }
    std::string asctimeNow() const {
        static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const platform::LocalDateTime t = clock_->localNow();
        const std::chrono::sys_days day = std::chrono::year_month_day(
            std::chrono::year(t.year), std::chrono::month(static_cast<unsigned>(t.month)),
            std::chrono::day(static_cast<unsigned>(t.day)));
        const unsigned weekday = std::chrono::weekday(day).c_encoding();
        char text[40];
        std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %04d", days[weekday % 7],
                      months[(t.month + 11) % 12], t.day % 100, t.hour % 100, t.minute % 100, t.second % 100,
                      t.year % 10000);
        return text;
    }

    std::unique_ptr<platform::Clock> clock_;
    platform::CodePage codePage_;
    fs::path logFile_;
};

} // namespace

int main() {
    // What the export writes holds the subscribers' messages: folders and files for the owner alone.
    ::umask(077);
    platform::MachineConfig config;
    std::string settingsText;
    fs::path settingsFile;
    try {
        config = platform::MachineConfig::load(platform::MachineConfig::directoryFromEnvironment());
        const fs::path own = platform::runningProgramDirectory();
        const std::optional<fs::path> found = findNoCase(own, "exmerge.ini");
        if (!found) {
            std::cerr << "exmerge: no exmerge.ini in " << own.string() << "\n";
            return kCannotRun;
        }
        settingsFile = *found;
        settingsText = platform::CodePage(config.ansiCodePage).fromAnsi(readHost(settingsFile));
    } catch (const std::exception& e) {
        std::cerr << "exmerge: " << e.what() << "\n";
        return kCannotRun;
    }
    const exmerge::Section keys = exmerge::readSection(settingsText, "EXMERGE");
    const auto key = [&](const char* name) {
        const auto at = keys.find(name);
        return at == keys.end() ? std::string() : at->second;
    };

    const platform::Paths paths(config, platform::runningProgramDirectory());
    std::unique_ptr<Exporter> exporter;
    try {
        const std::string logName = key("LogFileName");
        if (logName.empty()) {
            throw std::runtime_error("exmerge.ini names no LogFileName");
        }
        exporter = std::make_unique<Exporter>(config, paths.toHost(logName));
        const bool importing = platform::trim(key("MergeAction")) == "1";
        exporter->line(std::string(importing ? "Mailbox import: importing" : "Mailbox export: exporting") +
                       " with the settings of " +
                       paths.toWindows(settingsFile).value_or(settingsFile.filename().string()));
    } catch (const std::exception& e) {
        std::cerr << "exmerge: cannot start the log: " << e.what() << "\n";
        return kCannotRun;
    }

    // Settings that stop the whole export leave every listed mailbox not processed (at least one,
    // when even the list cannot be read), so that the summary never reports a failed export as clean.
    int processed = 0;
    int failed = 0;
    std::vector<std::string> mailboxes;
    try {
        const fs::path listFile = paths.toHost(key("FileContainingListOfMailboxes"));
        mailboxes =
            exmerge::mailboxList(platform::CodePage(config.ansiCodePage).fromAnsi(readHost(listFile)));
        const std::string action(platform::trim(key("MergeAction")));
        if (action != "0" && action != "1") {
            throw std::runtime_error(
                "only the export (MergeAction=0) and the import (MergeAction=1) are done "
                "here, not MergeAction=" +
                key("MergeAction"));
        }
        const bool importing = action == "1";
        const std::string method(platform::trim(key("DataImportMethod")));
        if (importing && method != "0" && method != "1") {
            throw std::runtime_error(
                "only the copy (DataImportMethod=0) and the merge (DataImportMethod=1) are "
                "done here, not DataImportMethod=" +
                key("DataImportMethod"));
        }
        const fs::path dataFolder = paths.toHost(key("DataDirectoryName"));
        if (!importing) {
            fs::create_directories(dataFolder);
        }
        const exmerge::Choice choice =
            exmerge::choiceFrom(key("ListOfFolders"), key("ApplyActionToSubFolders"));

        std::unique_ptr<platform::MailStore> store;
        std::string storeProblem;
        try {
            store = platform::openMailStore(config, key(importing ? "DestServerName" : "SourceServerName"));
        } catch (const std::exception& e) {
            storeProblem = e.what();
        }
        for (const std::string& dn : mailboxes) {
            const bool done =
                importing ? exporter->importMailbox(store.get(), storeProblem, dn, dataFolder,
                                                    key("DataDirectoryName"), choice, method == "1")
                          : exporter->exportMailbox(store.get(), storeProblem, dn, dataFolder, choice);
            if (done) {
                ++processed;
            } else {
                ++failed;
            }
        }
    } catch (const std::exception& e) {
        exporter->line(std::string("Error: ") + e.what());
        failed = std::max<int>(1, static_cast<int>(mailboxes.size()) - processed);
    }
    try {
        exporter->line(std::to_string(processed) + " mailboxes successfully processed. " +
                       std::to_string(failed) + " mailboxes not processed.");
        exporter->line("Process ended.");
    } catch (const std::exception& e) {
        std::cerr << "exmerge: " << e.what() << "\n";
        return kCannotRun;
    }
    return failed == 0 ? kAllProcessed : kSomeNotProcessed;
}

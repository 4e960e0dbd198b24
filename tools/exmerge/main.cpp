// exmerge.exe: the export program that the backup program runs for its message backup, in place of
// Microsoft's Exchange Mailbox Merge program. It does that program's export job on the machine's
// mail stores (platform/mail): it reads "exmerge.ini" from its own folder (section "EXMERGE"), the
// mailbox list named there, and exports each listed mailbox from the store of "SourceServerName"
// into "DataDirectoryName": one folder per mailbox (named by its alias, the last "cn=" of its
// distinguished name), one mbox file per mail folder ("Inbox.mbox"; a sub-folder "Inbox/Projects"
// as "Inbox.sbd/Projects.mbox", as mail clients keep them), each message as stored, in the mboxrd
// form (a line beginning with "From " after any number of ">" gets one ">" more). Each message's
// "From " line carries its own time (its delivery, else its Date header), so that an unchanged
// mailbox exports to the same bytes, and its flags go along as "Status:" and "X-Status:" headers.
//
// "ListOfFolders" (names separated by ";", letter case ignored) chooses the folders; empty, every
// folder. "ApplyActionToSubFolders" 1 adds the sub-folders of the chosen ones.
//
// Its log ("LogFileName"): a line per mailbox, then the summary "[hh:mm:ss] N mailboxes
// successfully processed. M mailboxes not processed." and one closing line. A mailbox that is
// missing, unreadable or fails part-way is not processed and its partial output is removed; a
// server that times out (silent too long, or a mailbox not finished in its time) fails the mailbox
// it was reading and is given up: each mailbox after it is not processed either, its line saying so.
// A mailbox whose alias cannot name a folder on Windows (a character such as "*" or ":", a final dot
// or blank, a device name such as "CON" or "lpt1.txt"), or whose folder differs from one exported
// before only in letter case, is not processed either: nothing is written for it. The backup program
// keeps only the folders of the mailboxes this log reports processed, by the line "Mailbox
// '<distinguished name>' processed: N messages in F folders exported to <folder>.".
//
// "MergeAction" 1 does the import instead, for a restore: each listed mailbox's folder below
// "DataDirectoryName" is read back (every mbox file, or the folders that "ListOfFolders" chooses)
// and its messages added to the store of "DestServerName", the mailbox and its folders created
// where missing, with the flags of their "Status:" and "X-Status:" headers (which are taken out) and
// the time of their "From " lines. "DataImportMethod" 1 merges: a message already in the folder
// (the same bytes) is not added again; 0 copies every message. A mailbox that fails part-way is
// not processed; the messages added before stay. The export folder is untrusted: every mbox file
// is opened without following a link on its way (the mailbox's folder included), and only a
// regular file is read. "FileContainingListOfFiles" names the files that may be imported, one a
// line, relative to "DataDirectoryName" ("jsmith\Inbox.sbd\Projects.mbox"); any other entry of a
// listed mailbox's folder is then not imported. Each file not imported is named in the log, and
// its mailbox is not processed (its other files are imported).
//
// "-F FILE" reads the settings from FILE (a Windows path) instead of "exmerge.ini" in the
// program's folder, so that a caller need not write into that folder. The log is never written
// through a link. It never waits for a person, with or without its batch switch "-B". Exit codes:
// 0 every mailbox processed; 1 some were not; 2 the settings could not be read or the log not
// written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <streambuf>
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

// A file descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads an open file as a stream.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(Descriptor fd) : fd_(std::move(fd)) {}

protected:
    int_type underflow() override {
        ssize_t got = 0;
        do {
            got = ::read(fd_.get(), buffer_, sizeof buffer_);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            return traits_type::eof(); // a read failure ends the file; the caller checks bad()
        }
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    Descriptor fd_;
    char buffer_[65536];
};

// Opens the regular file `relative` below `folder` for reading without following a link on the
// way: each folder below `folder`, and the file itself, must be what its name says. Raises
// std::runtime_error saying why not.
Descriptor openBelow(const fs::path& folder, const fs::path& relative) {
    Descriptor at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) {
        throw std::runtime_error("cannot read " + folder.string() + ": " + std::strerror(errno));
    }
    std::vector<std::string> parts;
    for (const fs::path& part : relative) {
        if (part == ".." || part == "/" || part.empty()) {
            throw std::runtime_error("it does not lie below the export folder");
        }
        if (part != ".") {
            parts.push_back(part.string());
        }
    }
    if (parts.empty()) {
        throw std::runtime_error("it names no file");
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        Descriptor next(::openat(at.get(), parts[i].c_str(), flags));
        if (next.get() < 0) {
            const int error = errno;
            throw std::runtime_error(error == ELOOP || error == ENOTDIR
                                         ? "it is a link or lies in one; links are not followed"
                                         : std::string("it cannot be read: ") + std::strerror(error));
        }
        at = std::move(next);
    }
    struct stat st {};
    if (::fstat(at.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw std::runtime_error("it is not a regular file");
    }
    return at;
}

// A file of the list of files to import, as the export folder's relative path.
fs::path listedPath(std::string line) {
    std::replace(line.begin(), line.end(), '\\', '/');
    return fs::path(line).lexically_normal();
}

class Exporter {
public:
    // Starts the log afresh; a link in its place is refused, never written through.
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
        std::optional<std::string> unfit = unfitAlias(alias);
        if (!unfit) {
            const auto taken = std::find_if(exported_.begin(), exported_.end(), [&](const std::string& a) {
                return a != alias && platform::equalsNoCase(a, alias);
            });
            if (taken != exported_.end()) {
                unfit = "its export folder " + alias + " is that of mailbox " + *taken +
                        " on Windows, which ignores letter case";
            }
        }
        try {
            if (store == nullptr) {
                throw platform::MailStoreError(storeProblem);
            }
            if (unfit) {
                throw platform::MailStoreError(*unfit);
            }
            std::error_code ec;
            fs::remove_all(target, ec);
            std::size_t folders = 0;
            std::size_t messages = 0;
            for (const std::string& folder : store->folders(alias)) {
                if (!choice.wants(folder)) {
                    continue;
                }
                const fs::path file = exmerge::folderFile(target, folder);
                fs::create_directories(file.parent_path());
                HostFile out(file, platform::HostWrite::Truncate);
                std::string chunk;
                store->readMessages(alias, folder, [&](const platform::MailMessage& message) {
                    chunk.clear();
                    const std::int64_t delivered =
                        message.delivered != 0 ? message.delivered : platform::dateHeaderTime(message.bytes);
                    platform::appendMboxrd(chunk, platform::withStatusHeaders(message.bytes, message.flags),
                                           platform::mboxFromLine(delivered));
                    out.write(chunk);
                    ++messages;
                });
                out.close();
                ++folders;
            }
            exported_.push_back(alias);
            line("Mailbox '" + dn + "' processed: " + std::to_string(messages) + " messages in " +
                 std::to_string(folders) + " folders exported to " + target.filename().string() + ".");
            return true;
        } catch (const std::exception& e) {
            std::error_code ec;
            if (!unfit) {
                fs::remove_all(target, ec);
            }
            line("Error: mailbox '" + dn + "' not processed: " + e.what());
            return false;
        }
    }

    // Imports one mailbox from its export folder; false (after its line) when it is not processed.
    // `listed`: the files that may be imported (relative to the data folder), or none when every
    // mbox file may.
    bool importMailbox(platform::MailStore* store, const std::string& storeProblem, const std::string& dn,
                       const fs::path& dataFolder, const std::string& dataFolderName,
                       const std::optional<std::set<fs::path>>& listed, const exmerge::Choice& choice,
                       bool merge) {
        const std::string alias = exmerge::aliasOf(dn);
        try {
            if (store == nullptr) {
                throw platform::MailStoreError(storeProblem);
            }
            if (const std::optional<std::string> unfit = unfitAlias(alias)) {
                throw platform::MailStoreError(*unfit);
            }
            const fs::path source = dataFolder / alias;
            std::error_code ec;
            const fs::file_status kind = fs::symlink_status(source, ec);
            if (fs::is_symlink(kind)) {
                throw std::runtime_error("its export folder " + alias + " is a link; links are not followed");
            }
            if (!fs::is_directory(kind)) {
                throw std::runtime_error("no export of it in " + dataFolderName);
            }
            std::vector<std::string> problems;
            const std::vector<exmerge::ExportedFolder> files = filesToImport(source, alias, listed, problems);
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
            for (const exmerge::ExportedFolder& folder : files) {
                if (!choice.wants(folder.name)) {
                    continue;
                }
                const fs::path shown = fs::path(alias) / folder.file;
                std::optional<Descriptor> opened;
                try {
                    opened.emplace(openBelow(source, folder.file));
                } catch (const std::exception& e) {
                    problems.push_back(shown.string() + " not imported: " + e.what());
                    continue;
                }
                // The messages already in the folder, by their digest and how often each is there.
                std::map<platform::Sha256Digest, std::size_t> present;
                if (std::any_of(existing.begin(), existing.end(), [&](const std::string& f) {
                        return platform::equalsNoCase(f, folder.name);
                    })) {
                    store->readMessages(alias, folder.name, [&](const platform::MailMessage& message) {
                        ++present[platform::sha256(message.bytes)];
                    });
                }
                DescriptorBuffer buffer(std::move(*opened));
                std::istream in(&buffer);
                platform::MboxReader reader(in);
                added += store->addMessages(alias, folder.name, [&](platform::MailMessage& message) {
                    while (reader.next(message.bytes)) {
                        message.flags = platform::takeStatusHeaders(message.bytes);
                        message.delivered = platform::mboxFromLineTime(reader.fromLine());
                        if (present.empty()) {
                            return true;
                        }
                        const auto same = present.find(platform::sha256(message.bytes));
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
                    throw std::runtime_error("cannot read " + shown.string());
                }
                ++folders;
            }
            for (const std::string& problem : problems) {
                line("Error: " + problem);
            }
            if (!problems.empty()) {
                throw std::runtime_error(std::to_string(added) + " messages in " + std::to_string(folders) +
                                         " folders imported, " + std::to_string(problems.size()) +
                                         " files of its export not imported");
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
    // Why a mailbox's alias cannot name its export folder; nothing when it can. The backup folder
    // is a Windows folder: a name that Windows cannot hold would make a backup that no Windows
    // program can read, nor the backup's manifest name.
    static std::optional<std::string> unfitAlias(const std::string& alias) {
        if (!platform::isPlainMailboxName(alias)) {
            return "no mailbox name in the distinguished name";
        }
        if (!platform::Paths::isFileName(alias)) {
            return "its name " + alias + " cannot name a folder on Windows";
        }
        return std::nullopt;
    }

    std::string time() const {
        const platform::LocalDateTime t = clock_->localNow();
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
        return text;
    }
    // The mail folders to import of a mailbox's export folder, their files relative to it. With a
    // list, only the listed files; every other entry of the folder (a link among them) is a
    // problem. Without one, every mbox file; a link is a problem either way.
    static std::vector<exmerge::ExportedFolder> filesToImport(const fs::path& source,
                                                              const std::string& alias,
                                                              const std::optional<std::set<fs::path>>& listed,
                                                              std::vector<std::string>& problems) {
        std::vector<exmerge::ExportedFolder> found;
        for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator();
             ++it) {
            const fs::path relative = it->path().lexically_relative(source);
            const std::string shown = (fs::path(alias) / relative).string();
            const bool link = it->is_symlink();
            if (!link && it->is_directory()) {
                continue;
            }
            const std::optional<std::string> folder = exmerge::folderOfFile(relative);
            const bool wanted = folder && (!listed || listed->contains(fs::path(alias) / relative));
            if (link && !wanted) {
                problems.push_back(shown + " not imported: it is a link; links are not followed");
            } else if (listed && !wanted) {
                problems.push_back(shown + " not imported: it is not among the files to import");
            } else if (wanted) {
                found.push_back({*folder, relative}); // opened without following a link
            }
        }
        std::sort(found.begin(), found.end(),
                  [](const exmerge::ExportedFolder& a, const exmerge::ExportedFolder& b) {
                      return a.name < b.name;
                  });
        return found;
    }

    std::unique_ptr<platform::Clock> clock_;
    platform::CodePage codePage_;
    fs::path logFile_;
    std::vector<std::string> exported_; // the aliases this run exported
};

} // namespace

int main(int argc, char** argv) {
    // "-F FILE" (or "-FFILE", "/F"): the settings file; other switches ("-B", "-D") change nothing.
    // What the export writes holds the subscribers' messages: folders and files for the owner alone.
    ::umask(077);
    std::optional<std::string> settingsSwitch;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.size() >= 2 && (argument[0] == '-' || argument[0] == '/') &&
            (argument[1] == 'F' || argument[1] == 'f')) {
            if (argument.size() > 2) {
                settingsSwitch = std::string(argument.substr(2));
            } else if (i + 1 < argc) {
                settingsSwitch = argv[++i];
            }
        }
    }
    platform::MachineConfig config;
    std::string settingsText;
    fs::path settingsFile;
    try {
        config = platform::MachineConfig::load(platform::MachineConfig::directoryFromEnvironment());
        const fs::path own = platform::runningProgramDirectory();
        const std::optional<fs::path> found =
            settingsSwitch ? std::optional<fs::path>(platform::Paths(config, own).toHost(*settingsSwitch))
                           : findNoCase(own, "exmerge.ini");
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
        std::optional<std::set<fs::path>> listedFiles;
        if (importing && !platform::trim(key("FileContainingListOfFiles")).empty()) {
            listedFiles.emplace();
            const std::string text = platform::CodePage(config.ansiCodePage)
                                         .fromAnsi(readHost(paths.toHost(key("FileContainingListOfFiles"))));
            for (const std::string& file : exmerge::mailboxList(text)) {
                listedFiles->insert(listedPath(file));
            }
        }

        std::unique_ptr<platform::MailStore> store;
        std::string storeProblem;
        try {
            store = platform::openMailStore(config, key(importing ? "DestServerName" : "SourceServerName"));
        } catch (const std::exception& e) {
            storeProblem = e.what();
        }
        for (const std::string& dn : mailboxes) {
            const bool done =
                importing
                    ? exporter->importMailbox(store.get(), storeProblem, dn, dataFolder,
                                              key("DataDirectoryName"), listedFiles, choice, method == "1")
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

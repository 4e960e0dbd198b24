#include "platform/mail/mail_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/vmime.hpp>

#include "platform/core/machine_config.h"
#include "platform/core/secret_file.h"
#include "platform/core/text.h"
#include "platform/files/host_write.h"
#include "platform/text/codepage.h"

namespace platform {

namespace {

namespace fs = std::filesystem;
namespace net = vmime::net;

constexpr const char* kInbox = "Inbox";

// The Maildir flag letters, in the ASCII order a file name holds them.
constexpr std::pair<char, MessageFlag> kMaildirLetters[] = {
    {'D', kFlagDraft}, {'F', kFlagFlagged}, {'R', kFlagAnswered}, {'S', kFlagSeen}, {'T', kFlagDeleted}};

void initialiseVmime() {
    static std::once_flag once;
    std::call_once(once, [] { vmime::platform::setHandler<vmime::platforms::posix::posixHandler>(); });
}

std::string pathText(const net::folder::path& path) {
    return path.toString("/", vmime::charsets::UTF_8);
}

// The message exactly as stored.
std::string extract(net::message& message) {
    std::string bytes;
    vmime::utility::outputStreamStringAdapter out(bytes);
    message.extract(out);
    return bytes;
}

// A message's flags as the library names IMAP's.
unsigned flagsFromLibrary(int flags) {
    unsigned out = (flags & net::message::FLAG_RECENT) != 0 ? 0u : unsigned{kFlagOld};
    out |= (flags & net::message::FLAG_SEEN) != 0 ? unsigned{kFlagSeen} : 0u;
    out |= (flags & net::message::FLAG_REPLIED) != 0 ? unsigned{kFlagAnswered} : 0u;
    out |= (flags & net::message::FLAG_MARKED) != 0 ? unsigned{kFlagFlagged} : 0u;
    out |= (flags & net::message::FLAG_DRAFT) != 0 ? unsigned{kFlagDraft} : 0u;
    out |= (flags & net::message::FLAG_DELETED) != 0 ? unsigned{kFlagDeleted} : 0u;
    return out;
}

// The flags a client may set, as the library names them (\Recent is the server's own).
int flagsForLibrary(unsigned flags) {
    int out = 0;
    out |= (flags & kFlagSeen) != 0 ? net::message::FLAG_SEEN : 0;
    out |= (flags & kFlagAnswered) != 0 ? net::message::FLAG_REPLIED : 0;
    out |= (flags & kFlagFlagged) != 0 ? net::message::FLAG_MARKED : 0;
    out |= (flags & kFlagDraft) != 0 ? net::message::FLAG_DRAFT : 0;
    out |= (flags & kFlagDeleted) != 0 ? net::message::FLAG_DELETED : 0;
    return out;
}

// Hands on the messages of an opened IMAP folder, oldest first: by their unique identifiers, which
// are numbers that grow with each delivery.
void readFolder(net::folder& folder, const std::function<void(const MailMessage&)>& sink) {
    folder.open(net::folder::MODE_READ_ONLY, true);
    if (folder.getMessageCount() > 0) {
        std::vector<std::shared_ptr<net::message>> messages =
            folder.getMessages(net::messageSet::byNumber(1, -1));
        folder.fetchMessages(messages,
                             net::fetchAttributes(net::fetchAttributes::UID | net::fetchAttributes::FLAGS));
        std::stable_sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
            const std::string ua = a->getUID();
            const std::string ub = b->getUID();
            return ua.size() != ub.size() ? ua.size() < ub.size() : ua < ub;
        });
        MailMessage found;
        for (const auto& message : messages) {
            found.bytes = extract(*message);
            found.flags = flagsFromLibrary(message->getFlags());
            sink(found);
        }
    }
    folder.close(false);
}

// Wraps whatever the library raised into the store's error, with what was being done.
template <class Body> auto guarded(const std::string& doing, Body&& body) {
    try {
        return body();
    } catch (const MailStoreError&) {
        throw;
    } catch (const vmime::exceptions::operation_timed_out&) {
        throw MailStoreError(doing + ": the mail server did not answer in time");
    } catch (const vmime::exception& e) {
        throw MailStoreError(doing + ": " + e.what());
    } catch (const std::exception& e) {
        throw MailStoreError(doing + ": " + e.what());
    }
}

// A folder name split at its "/" ("Inbox/Projects": "Inbox", "Projects").
std::vector<std::string> splitFolder(std::string_view folder) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= folder.size()) {
        std::size_t slash = folder.find('/', at);
        if (slash == std::string_view::npos) {
            slash = folder.size();
        }
        parts.emplace_back(folder.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// A folder's name with the Inbox, whatever the letter case it is given in, called `inbox`, also as
// the first part of a sub-folder's name ("INBOX/Projects" with "Inbox": "Inbox/Projects"): the
// Inbox has one name, so that its sub-folders lie below it in every store and in every export.
std::string withInboxAs(std::string_view folder, std::string_view inbox) {
    const std::size_t slash = folder.find('/');
    const std::string_view first = folder.substr(0, slash);
    if (!equalsNoCase(first, kInbox)) {
        return std::string(folder);
    }
    return std::string(inbox) + std::string(slash == std::string_view::npos ? "" : folder.substr(slash));
}

net::folder::path libraryPath(std::string_view folder) {
    net::folder::path path;
    for (const std::string& part : splitFolder(folder)) {
        path /= net::folder::path::component(part, vmime::charsets::UTF_8);
    }
    return path;
}

// Adds the messages of `next` to an opened folder through the library.
std::size_t addThroughLibrary(net::store& store, const net::folder::path& path,
                              const std::function<bool(MailMessage&)>& next) {
    std::shared_ptr<net::folder> folder = store.getFolder(path);
    if (!folder->exists()) {
        net::folderAttributes attributes;
        attributes.setType(net::folderAttributes::TYPE_CONTAINS_MESSAGES |
                           net::folderAttributes::TYPE_CONTAINS_FOLDERS);
        folder->create(attributes);
    }
    folder->open(net::folder::MODE_READ_WRITE, true);
    std::size_t added = 0;
    MailMessage message;
    while (next(message)) {
        vmime::utility::inputStreamStringAdapter in(message.bytes);
        vmime::datetime delivered(static_cast<time_t>(message.delivered));
        folder->addMessage(in, message.bytes.size(), flagsForLibrary(message.flags),
                           message.delivered != 0 ? &delivered : nullptr);
        ++added;
    }
    folder->close(false);
    return added;
}

// A Maildir tree as Dovecot and Courier keep it (Maildir++): the mailbox's Inbox is its own
// cur/new/tmp; each other folder is a directory inside it, "." and the folder's path with "."
// between its parts, each part in IMAP's modified UTF-7 ("Sent Items" is ".Sent Items",
// "Inbox/Projects" ".Inbox.Projects", "R&D" ".R&-D", "Entwürfe" ".Entw&APw-rfe").
class MaildirStore : public MailStore {
public:
    explicit MaildirStore(fs::path tree) : tree_(std::move(tree)) {}

    std::vector<std::string> folders(std::string_view mailbox) override {
        const fs::path box = mailboxPath(mailbox);
        std::vector<std::string> others;
        std::error_code ec;
        for (fs::directory_iterator it(box, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code isDir;
            if (name.size() > 1 && name[0] == '.' && name != ".." &&
                fs::is_directory(it->path() / "cur", isDir)) {
                others.push_back(folderOf(name));
            }
        }
        if (ec) {
            throw MailStoreError("mailbox " + std::string(mailbox) + ": " + box.string() + ": " +
                                 ec.message());
        }
        std::sort(others.begin(), others.end());
        std::vector<std::string> names{kInbox};
        names.insert(names.end(), others.begin(), others.end());
        return names;
    }

    void readMessages(std::string_view mailbox, std::string_view folder,
                      const std::function<void(const MailMessage&)>& sink) override {
        const fs::path box = mailboxPath(mailbox);
        const std::string doing = "folder " + std::string(folder) + " of mailbox " + std::string(mailbox);
        std::error_code ec;
        for (const fs::path& dir : {folderDirectory(box, folder, doing), rawFolderDirectory(box, folder)}) {
            if (!dir.empty() && fs::is_directory(dir / "cur", ec)) {
                readMaildirFolder(dir, doing, sink);
                return;
            }
        }
        throw MailStoreError(doing + ": no such folder");
    }

    std::size_t addMessages(std::string_view mailbox, std::string_view folder,
                            const std::function<bool(MailMessage&)>& next) override {
        if (!isPlainMailboxName(mailbox)) {
            throw MailStoreError("mailbox " + std::string(mailbox) + ": not a mailbox name");
        }
        const fs::path box = mailboxDirectory(mailbox);
        const std::string doing = "folder " + std::string(folder) + " of mailbox " + std::string(mailbox);
        const fs::path dir = folderDirectory(box, folder, doing);
        makeMaildir(box, false, doing);
        makeMaildir(dir, dir != box, doing);
        return writeMessages(dir, doing, next);
    }

private:
    fs::path mailboxPath(std::string_view mailbox) const {
        if (!isPlainMailboxName(mailbox)) {
            throw MailStoreError("mailbox " + std::string(mailbox) + ": not a mailbox name");
        }
        const fs::path box = mailboxDirectory(mailbox);
        std::error_code ec;
        if (!fs::is_directory(box / "cur", ec)) {
            throw MailboxNotFound("mailbox " + std::string(mailbox) + ": not found in the store");
        }
        return box;
    }
    // The directory of a mailbox: the one spelt as the name, else the one whose name differs only
    // in letter case (mailbox names are Windows names, and Windows ignores their case), else the
    // name as spelt, for a mailbox yet to be made. Raises MailStoreError when several differ from
    // the name only in letter case: which of them is meant cannot be told.
    fs::path mailboxDirectory(std::string_view mailbox) const {
        const fs::path spelt = tree_ / std::string(mailbox);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(spelt, ec))) {
            return spelt;
        }
        std::optional<fs::path> found;
        for (fs::directory_iterator it(tree_, ec), end; !ec && it != end; it.increment(ec)) {
            if (equalsNoCase(it->path().filename().string(), mailbox)) {
                if (found) {
                    throw MailStoreError(
                        "mailbox " + std::string(mailbox) +
                        ": several mailboxes of the store differ from it only in letter case");
                }
                found = it->path();
            }
        }
        return found.value_or(spelt);
    }

    // The directory of a folder. Raises MailStoreError for a name that Maildir++ cannot hold (an
    // empty part, a part with a ".").
    static fs::path folderDirectory(const fs::path& box, std::string_view folder, const std::string& doing) {
        if (equalsNoCase(folder, kInbox)) {
            return box;
        }
        std::string name;
        for (const std::string& part : splitFolder(withInboxAs(folder, kInbox))) {
            const std::optional<std::string> encoded = convertText(part, "UTF-7-IMAP", "UTF-8");
            if (part.empty() || part.find('.') != std::string::npos || !encoded) {
                throw MailStoreError(doing + ": a Maildir cannot hold a folder of that name");
            }
            name += "." + *encoded;
        }
        return box / name;
    }
    // A folder whose directory name is no modified UTF-7 is listed as its directory is named.
    static fs::path rawFolderDirectory(const fs::path& box, std::string_view folder) {
        std::string name;
        for (const std::string& part : splitFolder(folder)) {
            name += "." + part;
        }
        return box / name;
    }
    // The folder of a directory name (".Inbox.Projects": "Inbox/Projects"); as it stands when it is
    // no modified UTF-7.
    static std::string folderOf(const std::string& directory) {
        std::string folder =
            convertText(directory.substr(1), "UTF-8", "UTF-7-IMAP").value_or(directory.substr(1));
        std::replace(folder.begin(), folder.end(), '.', '/');
        return folder;
    }

    // Hands on the messages of one Maildir folder (its "new" and "cur"), oldest first: a message
    // file's name begins with the time of its delivery, and what follows its ':' are flags that a
    // mail client may change at any time (it renames the file then; such a message is looked up
    // again by its unique part, and its flags are those of its new name). A message in "cur" is
    // old; its flags are the letters after ":2,".
    static void readMaildirFolder(const fs::path& dir, const std::string& doing,
                                  const std::function<void(const MailMessage&)>& sink) {
        struct Entry {
            std::string unique;
            fs::path file;
        };
        std::vector<Entry> entries;
        for (const char* sub : {"new", "cur"}) {
            std::error_code ec;
            for (fs::directory_iterator it(dir / sub, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.empty() || name[0] == '.') {
                    continue;
                }
                entries.push_back({name.substr(0, name.find(':')), it->path()});
            }
            if (ec) {
                throw MailStoreError(doing + ": " + (dir / sub).string() + ": " + ec.message());
            }
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.unique < b.unique; });
        MailMessage message;
        for (const Entry& entry : entries) {
            fs::path file = entry.file;
            if (!readWholeFile(file, message)) {
                const std::optional<fs::path> renamed = findByUnique(dir, entry.unique);
                if (!renamed || !readWholeFile(*renamed, message)) {
                    throw MailStoreError(doing + ": " + entry.file.string() + ": " + std::strerror(errno));
                }
                file = *renamed;
            }
            message.flags = flagsOfName(file);
            sink(message);
        }
    }

    // The flags of a message file's name and folder ("cur/NAME:2,RS": old, answered and seen).
    static unsigned flagsOfName(const fs::path& file) {
        unsigned flags = file.parent_path().filename() == "cur" ? unsigned{kFlagOld} : 0u;
        const std::string name = file.filename().string();
        const std::size_t info = name.find(":2,");
        if (info == std::string::npos) {
            return flags;
        }
        for (const char c : name.substr(info + 3)) {
            for (const auto& [letter, flag] : kMaildirLetters) {
                flags |= c == letter ? unsigned{flag} : 0u;
            }
        }
        return flags;
    }

    // The file name's end for a message's flags: ":2," and its letters in ASCII order, as Maildir
    // asks; none for a new message without flags.
    static std::string nameEndOf(unsigned flags) {
        if (flags == 0) {
            return {};
        }
        std::string end = ":2,";
        for (const auto& [letter, flag] : kMaildirLetters) {
            if ((flags & flag) != 0) {
                end += letter;
            }
        }
        return end;
    }

    // Reads a message file whole into `message` (reusing its memory) with the file's time as its
    // delivery; false with errno set when it cannot.
    static bool readWholeFile(const fs::path& file, MailMessage& message) {
        std::string& bytes = message.bytes;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0;
        bytes.resize(ok ? static_cast<std::size_t>(st.st_size) : 0);
        message.delivered = ok ? static_cast<std::int64_t>(st.st_mtime) : 0;
        std::size_t have = 0;
        while (ok) {
            if (have == bytes.size()) {
                bytes.resize(bytes.size() + 65536); // the file grew since fstat
            }
            const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            ok = got >= 0;
            if (got <= 0) {
                break;
            }
            have += static_cast<std::size_t>(got);
        }
        const int saved = errno;
        ::close(fd);
        errno = saved;
        bytes.resize(have);
        return ok;
    }

    static std::optional<fs::path> findByUnique(const fs::path& dir, const std::string& unique) {
        for (const char* sub : {"cur", "new"}) {
            std::error_code ec;
            for (fs::directory_iterator it(dir / sub, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.substr(0, name.find(':')) == unique) {
                    return it->path();
                }
            }
        }
        return std::nullopt;
    }

    // Creates a Maildir (its cur, new and tmp; a sub-folder's "maildirfolder" mark) where missing.
    static void makeMaildir(const fs::path& dir, bool subFolder, const std::string& doing) {
        std::error_code ec;
        for (const char* sub : {"cur", "new", "tmp"}) {
            fs::create_directories(dir / sub, ec);
            if (ec) {
                throw MailStoreError(doing + ": " + (dir / sub).string() + ": " + ec.message());
            }
        }
        if (subFolder) {
            // An existing mark is kept as it is; a link in its place is replaced, never written through.
            const int mark = openForWritingAt(AT_FDCWD, (dir / "maildirfolder").c_str(), HostWrite::Keep);
            if (mark < 0) {
                throw MailStoreError(doing + ": cannot create " + (dir / "maildirfolder").string());
            }
            ::close(mark);
        }
    }

    // Writes each message as a Maildir delivery does: into "tmp" under a unique name, to disk, then
    // renamed into "new", or into "cur" with its flags when it is old, so that a reader never sees
    // half a message. The names begin with the time and end with a sequence number, so that they
    // sort in the order written; the file's time is the message's delivery.
    std::size_t writeMessages(const fs::path& dir, const std::string& doing,
                              const std::function<bool(MailMessage&)>& next) {
        std::size_t added = 0;
        MailMessage message;
        while (next(message)) {
            const std::string name = uniqueName();
            const fs::path temporary = dir / "tmp" / name;
            const auto fail = [&](const fs::path& file) {
                const int saved = errno;
                ::unlink(temporary.c_str());
                throw MailStoreError(doing + ": " + file.string() + ": " + std::strerror(saved));
            };
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                fail(temporary);
            }
            std::size_t written = 0;
            int error = 0;
            while (error == 0 && written < message.bytes.size()) {
                const ssize_t put =
                    ::write(fd, message.bytes.data() + written, message.bytes.size() - written);
                if (put < 0 && errno == EINTR) {
                    continue;
                }
                error = put < 0 ? errno : put == 0 ? EIO : 0;
                written += put > 0 ? static_cast<std::size_t>(put) : 0;
            }
            if (error == 0 && message.delivered != 0) {
                const timespec times[2] = {{static_cast<time_t>(message.delivered), 0},
                                           {static_cast<time_t>(message.delivered), 0}};
                error = ::futimens(fd, times) == 0 ? 0 : errno;
            }
            if (error == 0 && ::fsync(fd) != 0) {
                error = errno;
            }
            if (::close(fd) != 0 && error == 0) {
                error = errno;
            }
            if (error != 0) {
                errno = error;
                fail(temporary);
            }
            const bool old = (message.flags & kFlagOld) != 0;
            const fs::path delivered = dir / (old ? "cur" : "new") / (name + nameEndOf(message.flags));
            if (::rename(temporary.c_str(), delivered.c_str()) != 0) {
                fail(delivered);
            }
            ++added;
        }
        return added;
    }

    std::string uniqueName() {
        static std::atomic<unsigned long long> sequence{0};
        if (host_.empty()) {
            char name[256] = {};
            ::gethostname(name, sizeof name - 1);
            for (const char c : std::string(name)) {
                host_ += c == '/'   ? std::string("\\057")
                         : c == ':' ? std::string("\\072")
                                    : std::string(1, c);
            }
            if (host_.empty()) {
                host_ = "localhost";
            }
        }
        const long long micro = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
        char text[96];
        std::snprintf(text, sizeof text, "%lld.M%06lldP%dQ%010llu.", micro / 1000000, micro % 1000000,
                      static_cast<int>(::getpid()), ++sequence);
        return text + host_;
    }

    fs::path tree_;
    std::string host_;
};

// Which of its limits a connection to the server ran out of; none while it keeps within them.
enum class Limit { none, silence, total };

// Gives up a server that stays silent longer than the time-out, or that keeps a mailbox's work
// going past the mailbox's end (a server sending a byte now and then is never silent for long).
// The library asks only while it waits for the server.
class Deadline : public net::timeoutHandler {
public:
    Deadline(std::chrono::seconds silence, std::chrono::steady_clock::time_point end,
             std::shared_ptr<Limit> reached)
        : silence_(silence), end_(end), reached_(std::move(reached)) {
        resetTimeOut();
    }
    // The limit is noted on a true answer, on which the library gives up whether or not it asks
    // handleTimeOut; once noted it stays, whatever the library asks while it closes the connection.
    bool isTimeOut() override {
        const auto now = std::chrono::steady_clock::now();
        const Limit limit = now >= end_               ? Limit::total
                            : now - start_ > silence_ ? Limit::silence
                                                      : Limit::none;
        if (limit != Limit::none) {
            *reached_ = limit;
        }
        return limit != Limit::none;
    }
    void resetTimeOut() override { start_ = std::chrono::steady_clock::now(); }
    bool handleTimeOut() override {
        if (*reached_ == Limit::none) {
            *reached_ = Limit::silence;
        }
        return false;
    }

private:
    std::chrono::seconds silence_;
    std::chrono::steady_clock::time_point end_;
    std::chrono::steady_clock::time_point start_;
    std::shared_ptr<Limit> reached_;
};

class DeadlineFactory : public net::timeoutHandlerFactory {
public:
    DeadlineFactory(std::chrono::seconds silence, std::chrono::steady_clock::time_point end,
                    std::shared_ptr<Limit> reached)
        : silence_(silence), end_(end), reached_(std::move(reached)) {}
    std::shared_ptr<net::timeoutHandler> create() override {
        return std::make_shared<Deadline>(silence_, end_, reached_);
    }

private:
    std::chrono::seconds silence_;
    std::chrono::steady_clock::time_point end_;
    std::shared_ptr<Limit> reached_;
};

struct ImapSettings {
    std::string address; // host:port
    std::string account;
    std::string separator = "*";
    std::string secret;
    std::chrono::seconds timeout{30};
    std::chrono::seconds mailboxTimeout{1800};
};

// An IMAP server read with an administrator's login to each mailbox. A mailbox's time starts with
// the first call for it after a call for another mailbox. The first time-out gives the server up:
// every later call fails at once, so that a server that stopped answering costs one time-out, not
// one for each mailbox.
class ImapStore : public MailStore {
public:
    explicit ImapStore(ImapSettings settings) : settings_(std::move(settings)) { initialiseVmime(); }

    std::vector<std::string> folders(std::string_view mailbox) override {
        return talk(mailbox, "mailbox " + std::string(mailbox), [&] {
            std::shared_ptr<net::store> store = connect(mailbox);
            std::vector<std::string> names{kInbox};
            std::vector<std::string> others;
            for (const auto& folder : store->getRootFolder()->getFolders(true)) {
                if (!(folder->getAttributes().getType() & net::folderAttributes::TYPE_CONTAINS_MESSAGES)) {
                    continue;
                }
                const std::string name = withInboxAs(pathText(folder->getFullPath()), kInbox);
                if (name != kInbox) {
                    others.push_back(name);
                }
            }
            store->disconnect();
            std::sort(others.begin(), others.end());
            names.insert(names.end(), others.begin(), others.end());
            return names;
        });
    }

    void readMessages(std::string_view mailbox, std::string_view folder,
                      const std::function<void(const MailMessage&)>& sink) override {
        talk(mailbox, "folder " + std::string(folder) + " of mailbox " + std::string(mailbox), [&] {
            std::shared_ptr<net::store> store = connect(mailbox);
            std::shared_ptr<net::folder> found = store->getFolder(serverPath(folder));
            readFolder(*found, sink);
            store->disconnect();
        });
    }

    std::size_t addMessages(std::string_view mailbox, std::string_view folder,
                            const std::function<bool(MailMessage&)>& next) override {
        return talk(mailbox, "folder " + std::string(folder) + " of mailbox " + std::string(mailbox), [&] {
            std::shared_ptr<net::store> store = connect(mailbox);
            const std::size_t added = addThroughLibrary(*store, serverPath(folder), next);
            store->disconnect();
            return added;
        });
    }

private:
    // The server calls the Inbox "INBOX", also as the parent of its sub-folders.
    static net::folder::path serverPath(std::string_view folder) {
        return libraryPath(withInboxAs(folder, "INBOX"));
    }

    // Runs one call's work on the server within the mailbox's time; a time-out gives the server up.
    template <class Body>
    std::invoke_result_t<Body&> talk(std::string_view mailbox, const std::string& doing, Body&& body) {
        if (!givenUp_.empty()) {
            throw MailStoreError(doing + ": not tried: " + givenUp_);
        }
        if (mailbox != timedMailbox_) {
            timedMailbox_ = std::string(mailbox);
            mailboxEnd_ = std::chrono::steady_clock::now() + settings_.mailboxTimeout;
        }
        // The library asks the time only while it waits: a mailbox whose time is over before this
        // call is not begun at all, however quick the server.
        *reached_ = std::chrono::steady_clock::now() >= mailboxEnd_ ? Limit::total : Limit::none;
        if (*reached_ == Limit::none) {
            try {
                return guarded(doing, std::forward<Body>(body));
            } catch (const MailStoreError&) {
                if (*reached_ == Limit::none) {
                    throw;
                }
            }
        }
        givenUp_ = "the mail server was given up after it timed out on mailbox " + std::string(mailbox);
        throw MailStoreError(doing + ": " +
                             (*reached_ == Limit::total
                                  ? "the mail server did not finish the mailbox within mailbox_timeout (" +
                                        std::to_string(settings_.mailboxTimeout.count()) + " s)"
                                  : std::string("the mail server did not answer in time")));
    }

    std::shared_ptr<net::store> connect(std::string_view mailbox) {
        if (!isPlainMailboxName(mailbox)) {
            throw MailStoreError("not a mailbox name");
        }
        std::shared_ptr<net::session> session = net::session::create();
        vmime::propertySet& p = session->getProperties();
        p["store.imap.auth.username"] = std::string(mailbox) + settings_.separator + settings_.account;
        p["store.imap.auth.password"] = settings_.secret;
        p["store.imap.connection.tls"] = false;
        p["store.imap.options.sasl"] = false;
        std::shared_ptr<net::store> store =
            session->getStore(vmime::utility::url("imap://" + settings_.address));
        store->setTimeoutHandlerFactory(
            std::make_shared<DeadlineFactory>(settings_.timeout, mailboxEnd_, reached_));
        store->connect();
        return store;
    }

    ImapSettings settings_;
    std::string timedMailbox_;
    std::chrono::steady_clock::time_point mailboxEnd_;
    std::shared_ptr<Limit> reached_ = std::make_shared<Limit>(Limit::none);
    std::string givenUp_; // why every later call fails at once
};

fs::path settingPath(const MachineConfig& config, const std::string& value) {
    const fs::path path(value);
    return path.is_absolute() ? path : config.directory / path;
}

// The administrator's password: the first line of a file that only its owner may read.
std::string readMasterSecret(const fs::path& file) {
    std::string secret, error;
    if (!readSecret(file, secret, error)) {
        throw MailStoreError("the mail store's secret: " + error);
    }
    return secret;
}

// A number of seconds (at least 1) that a store's setting gives, or `fallback` without one.
std::chrono::seconds secondsSetting(const MachineConfig& config, const std::string& section, const char* key,
                                    std::chrono::seconds fallback, std::string_view serverName) {
    const std::string value = config.ini.get(section, key, std::to_string(fallback.count()));
    try {
        return std::chrono::seconds(std::max(1, std::stoi(value)));
    } catch (const std::exception&) {
        throw MailStoreError("the mail store of the server '" + std::string(serverName) + "' has a bad " +
                             key + ": " + value);
    }
}

} // namespace

bool isPlainMailboxName(std::string_view mailbox) {
    return !mailbox.empty() && mailbox != "." && mailbox != ".." &&
           mailbox.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::unique_ptr<MailStore> openMaildirStore(const std::string& tree) {
    return std::make_unique<MaildirStore>(tree);
}

std::unique_ptr<MailStore> openMailStore(const MachineConfig& config, std::string_view serverName) {
    const std::string section = "mailstore " + std::string(serverName);
    if (serverName.empty() || !config.ini.hasSection(section)) {
        throw MailStoreError("the machine names no mail store for the server '" + std::string(serverName) +
                             "' (machine.ini, section [" + section + "])");
    }
    if (const std::optional<std::string> maildir = config.ini.get(section, "maildir")) {
        return openMaildirStore(settingPath(config, *maildir).string());
    }
    const std::optional<std::string> imap = config.ini.get(section, "imap");
    if (!imap) {
        throw MailStoreError("the mail store of the server '" + std::string(serverName) +
                             "' names neither maildir nor imap");
    }
    ImapSettings settings;
    settings.address = *imap;
    settings.account = config.ini.get(section, "account", "");
    settings.separator = config.ini.get(section, "master_separator", "*");
    const std::string secretFile = config.ini.get(section, "secret_file", "");
    if (!secretFile.empty()) {
        settings.secret = readMasterSecret(settingPath(config, secretFile));
    }
    settings.timeout = secondsSetting(config, section, "timeout", settings.timeout, serverName);
    settings.mailboxTimeout =
        secondsSetting(config, section, "mailbox_timeout", settings.mailboxTimeout, serverName);
    return std::make_unique<ImapStore>(std::move(settings));
}

} // namespace platform

#include "platform/mail/mail_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/vmime.hpp>

#include "platform/core/machine_config.h"
#include "platform/core/text.h"

namespace platform {

namespace {

namespace fs = std::filesystem;
namespace net = vmime::net;

constexpr const char* kInbox = "Inbox";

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

// Hands on the messages of an opened folder, oldest first (by their unique identifiers, which
// begin with the time of delivery in a Maildir and grow with each delivery in IMAP).
void readFolder(net::folder& folder, const std::function<void(std::string_view)>& sink, bool numericUids) {
    folder.open(net::folder::MODE_READ_ONLY, true);
    if (folder.getMessageCount() > 0) {
        std::vector<std::shared_ptr<net::message>> messages =
            folder.getMessages(net::messageSet::byNumber(1, -1));
        folder.fetchMessages(messages, net::fetchAttributes(net::fetchAttributes::UID));
        std::stable_sort(messages.begin(), messages.end(), [numericUids](const auto& a, const auto& b) {
            const std::string ua = a->getUID();
            const std::string ub = b->getUID();
            if (numericUids && ua.size() != ub.size()) {
                return ua.size() < ub.size();
            }
            return ua < ub;
        });
        for (const auto& message : messages) {
            sink(extract(*message));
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

// A Maildir tree: the mailbox's Inbox is its own cur/new/tmp, read as the folder named after the
// mailbox in a store rooted at the tree; its other folders are the Maildir++ folders inside it,
// read in a store rooted at the mailbox.
class MaildirStore : public MailStore {
public:
    explicit MaildirStore(fs::path tree) : tree_(std::move(tree)) { initialiseVmime(); }

    std::vector<std::string> folders(std::string_view mailbox) override {
        const fs::path box = mailboxPath(mailbox);
        return guarded("mailbox " + std::string(mailbox), [&] {
            std::vector<std::string> names{kInbox};
            if (!hasSubFolders(box)) {
                return names;
            }
            std::shared_ptr<net::store> store = connect(box);
            std::vector<std::string> others;
            for (const auto& folder : store->getRootFolder()->getFolders(true)) {
                others.push_back(pathText(folder->getFullPath()));
            }
            store->disconnect();
            std::sort(others.begin(), others.end());
            names.insert(names.end(), others.begin(), others.end());
            return names;
        });
    }

    void readMessages(std::string_view mailbox, std::string_view folder,
                      const std::function<void(std::string_view)>& sink) override {
        const fs::path box = mailboxPath(mailbox);
        const std::string doing = "folder " + std::string(folder) + " of mailbox " + std::string(mailbox);
        if (const std::optional<fs::path> dir = plainFolderDirectory(box, folder)) {
            readMaildirFolder(*dir, doing, sink);
            return;
        }
        guarded(doing, [&] {
            std::shared_ptr<net::store> store = connect(box);
            net::folder::path path;
            for (const std::string& part : split(folder)) {
                path /= net::folder::path::component(part);
            }
            std::shared_ptr<net::folder> found = store->getFolder(path);
            if (!found->exists()) {
                throw MailStoreError("no such folder");
            }
            readFolder(*found, sink, false);
            store->disconnect();
        });
    }

private:
    fs::path mailboxPath(std::string_view mailbox) const {
        if (!isPlainMailboxName(mailbox)) {
            throw MailStoreError("mailbox " + std::string(mailbox) + ": not a mailbox name");
        }
        const fs::path box = tree_ / std::string(mailbox);
        std::error_code ec;
        if (!fs::is_directory(box / "cur", ec)) {
            throw MailStoreError("mailbox " + std::string(mailbox) + ": not found in the store");
        }
        return box;
    }
    // The directory of a folder whose name needs no encoding in a Maildir++ tree: the Inbox is the
    // mailbox's own directory, "Sent Items" is ".Sent Items", "Inbox/Projects" is ".Inbox.Projects".
    // Names with dots, "&" or characters beyond ASCII are left to the mail library, which knows
    // their encodings; so is a folder whose directory is not there.
    static std::optional<fs::path> plainFolderDirectory(const fs::path& box, std::string_view folder) {
        fs::path dir = box;
        if (!equalsNoCase(folder, kInbox)) {
            std::string name;
            for (const std::string& part : split(folder)) {
                const bool plain = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
                    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f &&
                           c != '.' && c != '&';
                });
                if (!plain) {
                    return std::nullopt;
                }
                name += "." + part;
            }
            dir = box / name;
        }
        std::error_code ec;
        if (!fs::is_directory(dir / "cur", ec)) {
            return std::nullopt;
        }
        return dir;
    }

    // Hands on the messages of one Maildir folder (its "new" and "cur"), oldest first: a message
    // file's name begins with the time of its delivery, and what follows its ':' are flags that a
    // mail client may change at any time (it renames the file then; such a message is looked up
    // again by its unique part).
    static void readMaildirFolder(const fs::path& dir, const std::string& doing,
                                  const std::function<void(std::string_view)>& sink) {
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
        std::string bytes;
        for (const Entry& entry : entries) {
            if (!readWholeFile(entry.file, bytes)) {
                const std::optional<fs::path> renamed = findByUnique(dir, entry.unique);
                if (!renamed || !readWholeFile(*renamed, bytes)) {
                    throw MailStoreError(doing + ": " + entry.file.string() + ": " + std::strerror(errno));
                }
            }
            sink(bytes);
        }
    }

    // Reads a file whole into `bytes` (reusing its memory); false with errno set when it cannot.
    static bool readWholeFile(const fs::path& file, std::string& bytes) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0;
        bytes.resize(ok ? static_cast<std::size_t>(st.st_size) : 0);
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

    static bool hasSubFolders(const fs::path& box) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(box, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 1 && name[0] == '.' &&
                fs::is_regular_file(entry.path() / "maildirfolder", ec)) {
                return true;
            }
        }
        return false;
    }
    std::shared_ptr<net::store> connect(const fs::path& root) {
        std::shared_ptr<net::session> session = net::session::create();
        std::shared_ptr<net::store> store =
            session->getStore(vmime::utility::url("maildir://localhost" + fs::absolute(root).string()));
        store->connect();
        return store;
    }
    static std::vector<std::string> split(std::string_view folder) {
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

    fs::path tree_;
};

// Gives up a server that stays silent longer than the time-out.
class Deadline : public net::timeoutHandler {
public:
    explicit Deadline(std::chrono::seconds limit) : limit_(limit) { resetTimeOut(); }
    bool isTimeOut() override { return std::chrono::steady_clock::now() - start_ > limit_; }
    void resetTimeOut() override { start_ = std::chrono::steady_clock::now(); }
    bool handleTimeOut() override { return false; }

private:
    std::chrono::seconds limit_;
    std::chrono::steady_clock::time_point start_;
};

class DeadlineFactory : public net::timeoutHandlerFactory {
public:
    explicit DeadlineFactory(std::chrono::seconds limit) : limit_(limit) {}
    std::shared_ptr<net::timeoutHandler> create() override { return std::make_shared<Deadline>(limit_); }

private:
    std::chrono::seconds limit_;
};

struct ImapSettings {
    std::string address; // host:port
    std::string account;
    std::string separator = "*";
    std::string secret;
    std::chrono::seconds timeout{30};
};

// An IMAP server read with an administrator's login to each mailbox.
class ImapStore : public MailStore {
public:
    explicit ImapStore(ImapSettings settings) : settings_(std::move(settings)) { initialiseVmime(); }

    std::vector<std::string> folders(std::string_view mailbox) override {
        return guarded("mailbox " + std::string(mailbox), [&] {
            std::shared_ptr<net::store> store = connect(mailbox);
            std::vector<std::string> names{kInbox};
            std::vector<std::string> others;
            for (const auto& folder : store->getRootFolder()->getFolders(true)) {
                if (!(folder->getAttributes().getType() & net::folderAttributes::TYPE_CONTAINS_MESSAGES)) {
                    continue;
                }
                const std::string name = pathText(folder->getFullPath());
                if (!equalsNoCase(name, "INBOX")) {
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
                      const std::function<void(std::string_view)>& sink) override {
        guarded("folder " + std::string(folder) + " of mailbox " + std::string(mailbox), [&] {
            std::shared_ptr<net::store> store = connect(mailbox);
            net::folder::path path;
            if (equalsNoCase(folder, kInbox)) {
                path /= net::folder::path::component("INBOX");
            } else {
                std::size_t at = 0;
                while (at <= folder.size()) {
                    std::size_t slash = folder.find('/', at);
                    if (slash == std::string_view::npos) {
                        slash = folder.size();
                    }
                    path /= net::folder::path::component(std::string(folder.substr(at, slash - at)));
                    at = slash + 1;
                }
            }
            std::shared_ptr<net::folder> found = store->getFolder(path);
            readFolder(*found, sink, true);
            store->disconnect();
        });
    }

private:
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
        store->setTimeoutHandlerFactory(std::make_shared<DeadlineFactory>(settings_.timeout));
        store->connect();
        return store;
    }

    ImapSettings settings_;
};

fs::path settingPath(const MachineConfig& config, const std::string& value) {
    const fs::path path(value);
    return path.is_absolute() ? path : config.directory / path;
}

// The administrator's password: the first line of a file that only its owner may read.
std::string readSecret(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        throw MailStoreError("the mail store's secret file " + file.string() + " cannot be read");
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw MailStoreError("the mail store's secret file " + file.string() +
                             " may be read by others; it must be readable by its owner only (chmod 600)");
    }
    std::ifstream in(file);
    std::string secret;
    std::getline(in, secret);
    if (!secret.empty() && secret.back() == '\r') {
        secret.pop_back();
    }
    return secret;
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
        settings.secret = readSecret(settingPath(config, secretFile));
    }
    const std::string timeout = config.ini.get(section, "timeout", "30");
    try {
        settings.timeout = std::chrono::seconds(std::max(1, std::stoi(timeout)));
    } catch (const std::exception&) {
        throw MailStoreError("the mail store of the server '" + std::string(serverName) +
                             "' has a bad timeout: " + timeout);
    }
    return std::make_unique<ImapStore>(std::move(settings));
}

} // namespace platform

// The IMAP store against a real Dovecot server with a master user: mailboxes filled over IMAP are
// read back message by message, exported by exmerge.exe into mbox files that hold the same
// messages (the Inbox's sub-folders below "Inbox" whatever the server calls it); a server that stops
// answering, or never finishes a mailbox, is given up after its first time-out, for every mailbox
// after it too.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/vmime.hpp>

#include "platform/mail/mail_store.h"
#include "platform/mail/mbox.h"
#include "tests/support/child_process.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::mboxMessages;
using testing_support::DovecotServer;

const std::vector<std::string> kInbox = {
    "From: caller@example.com\r\nSubject: Voice message\r\n\r\nFrom the caller\r\n>From quoted\r\n",
    "Subject: second\r\nContent-Type: audio/wav\r\nContent-Transfer-Encoding: "
    "base64\r\n\r\nUklGRiQAAABXQVZF\r\n",
};
const std::vector<std::string> kSent = {"Subject: sent\r\n\r\nx\r\n"};

class ImapStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DovecotServer::available()) {
            GTEST_SKIP() << "dovecot is not installed";
        }
        vmime::platform::setHandler<vmime::platforms::posix::posixHandler>();
        server_ = std::make_unique<DovecotServer>(temp_.dir() / "dovecot",
                                                  std::vector<std::string>{"jsmith", "mjones"});
        server_->append("jsmith", "INBOX", kInbox);
        server_->append("jsmith", "Sent Items", kSent);
        server_->append("mjones", "INBOX", {kSent});
        testing_support::writeHostFile(temp_.dir() / "secret",
                                       std::string(DovecotServer::kMasterSecret) + "\n");
        fs::permissions(temp_.dir() / "secret", fs::perms::owner_read | fs::perms::owner_write);
        machineIni_ = "[drives]\nC = drive_c\nD = drive_d\n[mailstore EXCH2]\nimap = " + server_->address() +
                      "\naccount = backupadmin\nsecret_file = secret\ntimeout = 10\n";
        temp_.writeFile("machine.ini", machineIni_);
    }

    std::string machineIni_;

    testing_support::TempMachine temp_;
    std::unique_ptr<DovecotServer> server_;
};

TEST_F(ImapStoreTest, ReadsEveryFolderMessageByMessage) {
    const auto store = platform::openMailStore(temp_.config(), "EXCH2");
    EXPECT_EQ(store->folders("jsmith"), (std::vector<std::string>{"Inbox", "Sent Items"}));
    std::vector<std::string> inbox;
    store->readMessages("jsmith", "Inbox", [&](const platform::MailMessage& m) { inbox.push_back(m.bytes); });
    EXPECT_EQ(inbox, kInbox);
    EXPECT_THROW(store->folders("tgarcia"), platform::MailStoreError);
}

// Each mailbox has its own time, from the first call for it: the next mailbox starts afresh, and a
// call for a mailbox whose time is over fails even when the server answers at once.
TEST_F(ImapStoreTest, EachMailboxHasItsOwnTime) {
    temp_.writeFile("machine.ini", machineIni_ + "mailbox_timeout = 1\n");
    const auto store = platform::openMailStore(temp_.config(), "EXCH2");
    EXPECT_EQ(store->folders("jsmith"), (std::vector<std::string>{"Inbox", "Sent Items"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(store->folders("mjones"), std::vector<std::string>{"Inbox"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    try {
        store->readMessages("mjones", "Inbox", [](const platform::MailMessage&) {});
        ADD_FAILURE() << "no error";
    } catch (const platform::MailStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("did not finish the mailbox within mailbox_timeout (1 s)"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(ImapStoreTest, ExportProgramWritesTheMessagesAsStored) {
    const fs::path folder = temp_.driveC() / "Exchange";
    fs::create_directories(folder);
    fs::create_directories(temp_.driveD() / "Backup");
    fs::copy_file(fs::path(RH_PROGRAM_DIR) / "exmerge.exe", folder / "exmerge.exe");
    testing_support::writeHostFile(
        folder / "Mailboxes.txt",
        "/o=ORG/ou=SITE/cn=Recipients/cn=jsmith\r\n/o=ORG/ou=SITE/cn=Recipients/cn=tgarcia\r\n"
        "/o=ORG/ou=SITE/cn=Recipients/cn=mjones\r\n");
    testing_support::writeHostFile(
        folder / "exmerge.ini",
        "[EXMERGE]\r\nMergeAction=0\r\nSourceServerName=EXCH2\r\nDataDirectoryName=D:\\Backup\\"
        "Messages\r\nLogFileName=D:\\Backup\\ExMerge.log\r\nFileContainingListOfMailboxes=C:"
        "\\Exchange\\Mailboxes.txt\r\nListOfFolders=\r\n");
    const int exitCode = testing_support::runChild({(folder / "exmerge.exe").string(), "-B"},
                                                   testing_support::onMachine(temp_.dir()));
    EXPECT_EQ(exitCode, 1); // tgarcia is not on the server

    const fs::path messages = temp_.driveD() / "Backup" / "Messages";
    // The messages as stored, each with the header of its flags (the server has shown them, so
    // they are old), which an import takes out again.
    const auto exported = [&](const fs::path& file) {
        std::vector<std::string> found;
        for (std::string message : mboxMessages(testing_support::readHostFile(messages / file))) {
            EXPECT_EQ(platform::takeStatusHeaders(message), unsigned{platform::kFlagOld}) << message;
            found.push_back(message);
        }
        return found;
    };
    EXPECT_EQ(exported("jsmith/Inbox.mbox"), kInbox);
    EXPECT_EQ(exported("jsmith/Sent Items.mbox"), kSent);
    EXPECT_EQ(exported("mjones/Inbox.mbox"), kSent);
    EXPECT_FALSE(fs::exists(messages / "tgarcia"));
    const std::string log = testing_support::readHostFile(temp_.driveD() / "Backup" / "ExMerge.log");
    EXPECT_NE(log.find("2 mailboxes successfully processed. 1 mailboxes not processed.\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(DovecotServer::kMasterSecret), std::string::npos);
}

// The import of a restore: the export program, told MergeAction 1, merges each listed mailbox's
// mbox files into the server (messages already there are not added again, missing folders are
// created); a mailbox the server does not have, or whose export is missing, is not processed.
TEST_F(ImapStoreTest, ImportProgramMergesExportedMailboxesBack) {
    const fs::path program = temp_.driveC() / "Exchange";
    const fs::path messages = temp_.driveD() / "Backup" / "Messages";
    fs::create_directories(program);
    fs::copy_file(fs::path(RH_PROGRAM_DIR) / "exmerge.exe", program / "exmerge.exe");
    std::string inbox;
    std::string archive;
    const std::string added = "Subject: only in the backup\r\n\r\nFrom the backup\r\n";
    for (const std::string& m : kInbox) {
        platform::appendMboxrd(inbox, m, "From MAILER-DAEMON Thu Mar 13 09:00:00 2008\n");
    }
    // Its flags come along as the headers mail clients write, which the import takes out again.
    platform::appendMboxrd(inbox,
                           platform::withStatusHeaders(added, platform::kFlagSeen | platform::kFlagOld |
                                                                  platform::kFlagAnswered |
                                                                  platform::kFlagFlagged),
                           "From MAILER-DAEMON Thu Mar 13 09:00:00 2008\n");
    platform::appendMboxrd(archive, kSent[0], "From MAILER-DAEMON Thu Mar 13 09:00:00 2008\n");
    testing_support::writeHostFile(messages / "jsmith" / "Inbox.mbox", inbox);
    testing_support::writeHostFile(messages / "jsmith" / "Archive.sbd" / "2008.mbox", archive);
    testing_support::writeHostFile(messages / "tgarcia" / "Inbox.mbox", archive);
    testing_support::writeHostFile(program / "Mailboxes.txt", "jsmith\r\ntgarcia\r\nmjones\r\n");
    const auto run = [&](const std::string& method) {
        testing_support::writeHostFile(
            program / "exmerge.ini",
            "[EXMERGE]\r\nMergeAction=1\r\nDestServerName=EXCH2\r\nDataDirectoryName=D:\\Backup\\"
            "Messages\r\nLogFileName=D:\\Backup\\Import.log\r\nFileContainingListOfMailboxes=C:"
            "\\Exchange\\Mailboxes.txt\r\nDataImportMethod=" +
                method + "\r\n");
        return testing_support::runChild({(program / "exmerge.exe").string(), "-B"},
                                         testing_support::onMachine(temp_.dir()));
    };
    EXPECT_EQ(run("1"), 1); // tgarcia is not on the server, mjones has no export
    const std::string log = testing_support::readHostFile(temp_.driveD() / "Backup" / "Import.log");
    EXPECT_NE(log.find("Mailbox import: importing with the settings of"), std::string::npos) << log;
    EXPECT_NE(log.find("2 messages in 2 folders imported from jsmith (2 already there)."), std::string::npos)
        << log;
    EXPECT_NE(log.find("mailbox 'mjones' not processed: no export of it in D:\\Backup\\Messages"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("1 mailboxes successfully processed. 2 mailboxes not processed.\r\n"),
              std::string::npos)
        << log;

    const auto store = platform::openMailStore(temp_.config(), "EXCH2");
    const auto read = [&](const char* folder) {
        std::vector<std::string> found;
        store->readMessages("jsmith", folder,
                            [&](const platform::MailMessage& m) { found.push_back(m.bytes); });
        return found;
    };
    std::vector<std::string> expected = kInbox;
    expected.push_back(added);
    EXPECT_EQ(read("Inbox"), expected);
    std::vector<unsigned> flags;
    store->readMessages("jsmith", "Inbox", [&](const platform::MailMessage& m) {
        flags.push_back(m.flags & ~unsigned{platform::kFlagOld}); // whether it is new is the server's to say
    });
    ASSERT_EQ(flags.size(), expected.size());
    EXPECT_EQ(flags.back(), unsigned{platform::kFlagSeen | platform::kFlagAnswered | platform::kFlagFlagged});
    EXPECT_EQ(read("Archive/2008"), kSent);
    EXPECT_EQ(read("Sent Items"), kSent);

    // The same import again adds nothing; a copy (method 0) adds every message once more; other
    // methods are refused before any mailbox is touched.
    EXPECT_EQ(run("1"), 1);
    EXPECT_EQ(read("Inbox"), expected);
    EXPECT_EQ(run("0"), 1);
    EXPECT_EQ(read("Inbox").size(), 2 * expected.size());
    EXPECT_EQ(run("2"), 1);
    EXPECT_NE(testing_support::readHostFile(temp_.driveD() / "Backup" / "Import.log")
                  .find("not DataImportMethod=2"),
              std::string::npos);
    EXPECT_EQ(read("Inbox").size(), 2 * expected.size());
}

// The Inbox has one name in an export, whatever the server calls it: its sub-folders go to
// "Inbox.sbd" beside "Inbox.mbox", and an import puts the folders of "Inbox.sbd" (also of an older
// export's "INBOX.sbd") below the server's INBOX, not into a second folder tree.
TEST_F(ImapStoreTest, InboxSubFoldersKeepTheInboxName) {
    const std::vector<std::string> projects = {"Subject: project\r\n\r\np\r\n"};
    server_->append("jsmith", "INBOX/Projects", projects);
    const auto store = platform::openMailStore(temp_.config(), "EXCH2");
    EXPECT_EQ(store->folders("jsmith"), (std::vector<std::string>{"Inbox", "Inbox/Projects", "Sent Items"}));

    const fs::path program = temp_.driveC() / "Exchange";
    const fs::path messages = temp_.driveD() / "Backup" / "Messages";
    fs::create_directories(program);
    fs::create_directories(messages);
    fs::copy_file(fs::path(RH_PROGRAM_DIR) / "exmerge.exe", program / "exmerge.exe");
    const auto run = [&](const char* action, const char* mailbox) {
        testing_support::writeHostFile(program / "Mailboxes.txt", std::string(mailbox) + "\r\n");
        testing_support::writeHostFile(
            program / "exmerge.ini",
            "[EXMERGE]\r\nMergeAction=" + std::string(action) +
                "\r\nSourceServerName=EXCH2\r\nDestServerName=EXCH2\r\nDataImportMethod=1\r\n"
                "DataDirectoryName=D:\\Backup\\Messages\r\nLogFileName=D:\\Backup\\ExMerge.log\r\n"
                "FileContainingListOfMailboxes=C:\\Exchange\\Mailboxes.txt\r\n");
        return testing_support::runChild({(program / "exmerge.exe").string(), "-B"},
                                         testing_support::onMachine(temp_.dir()));
    };
    ASSERT_EQ(run("0", "jsmith"), 0) << testing_support::readHostFile(temp_.driveD() / "Backup" /
                                                                      "ExMerge.log");
    EXPECT_TRUE(fs::is_regular_file(messages / "jsmith" / "Inbox.sbd" / "Projects.mbox"));
    EXPECT_FALSE(fs::exists(messages / "jsmith" / "INBOX.sbd"));

    std::string archive;
    platform::appendMboxrd(archive, kSent[0], "From MAILER-DAEMON Thu Mar 13 09:00:00 2008\n");
    testing_support::writeHostFile(messages / "mjones" / "Inbox.sbd" / "Archive.mbox", archive);
    testing_support::writeHostFile(messages / "mjones" / "INBOX.sbd" / "Old.mbox", archive);
    ASSERT_EQ(run("1", "mjones"), 0) << testing_support::readHostFile(temp_.driveD() / "Backup" /
                                                                      "ExMerge.log");
    EXPECT_EQ(store->folders("mjones"), (std::vector<std::string>{"Inbox", "Inbox/Archive", "Inbox/Old"}));
    // As the server itself names them: one Inbox, with its sub-folders.
    std::vector<std::string> named;
    const auto connected = server_->connectAs("mjones");
    for (const auto& folder : connected->getRootFolder()->getFolders(true)) {
        named.push_back(folder->getFullPath().toString("/", vmime::charsets::UTF_8));
    }
    connected->disconnect();
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"INBOX", "INBOX/Archive", "INBOX/Old"}));
}

// A loopback IMAP server that never gets anywhere: it says nothing at all, or it sends its greeting
// a byte at a time and never ends it. It counts the connections it takes, and ends them all after
// twenty seconds at most, so that nothing waits for ever.
class StalledServer {
public:
    enum class Kind { silent, trickling };

    explicit StalledServer(Kind kind) : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on the loopback");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, kind] { serve(kind); });
    }
    ~StalledServer() {
        done_ = true;
        thread_.join();
        ::close(listener_);
    }
    StalledServer(const StalledServer&) = delete;
    StalledServer& operator=(const StalledServer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

private:
    void serve(Kind kind) {
        std::vector<int> open;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done_ && std::chrono::steady_clock::now() < end) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) == 1) {
                const int connection = ::accept(listener_, nullptr, nullptr);
                if (connection >= 0) {
                    open.push_back(connection);
                    ++connections_;
                    if (kind == Kind::trickling) {
                        ::send(connection, "* OK ", 5, MSG_NOSIGNAL);
                    }
                }
            }
            for (const int connection : open) {
                if (kind == Kind::trickling) {
                    ::send(connection, "x", 1, MSG_NOSIGNAL);
                }
            }
        }
        for (const int connection : open) {
            ::close(connection);
        }
    }

    int listener_;
    int port_ = 0;
    std::atomic<bool> done_ = false;
    std::atomic<int> connections_ = 0;
    std::thread thread_;
};

std::string stalledMachine(const StalledServer& server, const std::string& settings) {
    return "[mailstore STALLED]\nimap = " + server.address() + "\naccount = admin\n" + settings;
}

// The text of the MailStoreError that `call` raises; empty (after a failure) when it raises none.
template <class Call> std::string errorOf(Call&& call) {
    try {
        call();
    } catch (const platform::MailStoreError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// A server that accepts the connection and then says nothing: given up after the time-out.
TEST(ImapStoreTimeout, SilentServerIsGivenUp) {
    StalledServer silent(StalledServer::Kind::silent);
    testing_support::TempMachine temp(stalledMachine(silent, "timeout = 1\n"));
    const auto store = platform::openMailStore(temp.config(), "STALLED");
    const auto start = std::chrono::steady_clock::now();
    const std::string error = errorOf([&] { store->folders("jsmith"); });
    EXPECT_NE(error.find("in time"), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

// The first time-out, of either kind, gives the server up: every later call fails at once without a
// word to it, for the same mailbox or another, so that a server that stopped answering costs one
// time-out and not one per mailbox. A server that keeps sending a byte now and then is never silent
// for long; the mailbox's own time ends it.
TEST(ImapStoreTimeout, FirstTimeOutGivesTheServerUp) {
    struct Case {
        const char* name;
        StalledServer::Kind kind;
        const char* settings;
        const char* error;
    };
    const Case cases[] = {
        {"silent", StalledServer::Kind::silent, "timeout = 1\n",
         "mailbox jsmith: the mail server did not answer in time"},
        {"trickling", StalledServer::Kind::trickling, "timeout = 1\nmailbox_timeout = 2\n",
         "mailbox jsmith: the mail server did not finish the mailbox within mailbox_timeout (2 s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StalledServer server(c.kind);
        testing_support::TempMachine temp(stalledMachine(server, c.settings));
        const auto store = platform::openMailStore(temp.config(), "STALLED");
        const auto start = std::chrono::steady_clock::now();
        std::string error = errorOf([&] { store->folders("jsmith"); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));

        const std::vector<std::function<void()>> later = {
            [&] { store->folders("mjones"); },
            [&] { store->folders("jsmith"); },
            [&] { store->readMessages("jsmith", "Inbox", [](const platform::MailMessage&) {}); },
            [&] { store->addMessages("mjones", "Inbox", [](platform::MailMessage&) { return false; }); },
        };
        for (const auto& call : later) {
            error = errorOf(call);
            EXPECT_NE(
                error.find("not tried: the mail server was given up after it timed out on mailbox jsmith"),
                std::string::npos)
                << error;
        }
        EXPECT_EQ(server.connections(), 1);
    }
}

// A time setting that is no number is refused with its name.
TEST(ImapStoreTimeout, BadTimeSettingsAreNamed) {
    for (const char* key : {"timeout", "mailbox_timeout"}) {
        testing_support::TempMachine temp("[mailstore SRV]\nimap = 127.0.0.1:1\naccount = admin\n" +
                                          std::string(key) + " = soon\n");
        const std::string error = errorOf([&] { platform::openMailStore(temp.config(), "SRV"); });
        EXPECT_NE(error.find(std::string("bad ") + key + ": soon"), std::string::npos) << error;
    }
}

// The export program against a server that stopped answering: one time-out, then each mailbox after
// it is not processed and named in the log as such, and the summary counts them all.
TEST(ImapStoreTimeout, ExportProgramGivesUpAfterTheFirstTimeOut) {
    StalledServer server(StalledServer::Kind::silent);
    testing_support::TempMachine temp(stalledMachine(server, "timeout = 1\n"));
    const fs::path folder = temp.driveC() / "Exchange";
    fs::create_directories(folder);
    fs::copy_file(fs::path(RH_PROGRAM_DIR) / "exmerge.exe", folder / "exmerge.exe");
    testing_support::writeHostFile(folder / "Mailboxes.txt", "cn=jsmith\r\ncn=mjones\r\ncn=tgarcia\r\n");
    testing_support::writeHostFile(
        folder / "exmerge.ini",
        "[EXMERGE]\r\nMergeAction=0\r\nSourceServerName=STALLED\r\nDataDirectoryName=D:\\Backup\\"
        "Messages\r\nLogFileName=D:\\Backup\\ExMerge.log\r\nFileContainingListOfMailboxes=C:"
        "\\Exchange\\Mailboxes.txt\r\n");
    fs::create_directories(temp.driveD() / "Backup");
    EXPECT_EQ(testing_support::runChild({(folder / "exmerge.exe").string(), "-B"},
                                        testing_support::onMachine(temp.dir())),
              1);
    const std::string log = testing_support::readHostFile(temp.driveD() / "Backup" / "ExMerge.log");
    for (const char* expected : {
             "Error: mailbox 'cn=jsmith' not processed: mailbox jsmith: the mail server did not answer in "
             "time",
             "Error: mailbox 'cn=mjones' not processed: mailbox mjones: not tried: the mail server was given "
             "up",
             "Error: mailbox 'cn=tgarcia' not processed: mailbox tgarcia: not tried: the mail server was "
             "given up",
             "0 mailboxes successfully processed. 3 mailboxes not processed.\r\n",
         }) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
    EXPECT_EQ(server.connections(), 1);
}

} // namespace

// The IMAP store against a real Dovecot server with a master user: mailboxes filled over IMAP are
// read back message by message, exported by exmerge.exe into mbox files that hold the same
// messages, and a server that stops answering is given up after the store's time-out.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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
        temp_.writeFile("machine.ini", "[drives]\nC = drive_c\nD = drive_d\n[mailstore EXCH2]\nimap = " +
                                           server_->address() +
                                           "\naccount = backupadmin\nsecret_file = secret\ntimeout = 10\n");
    }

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

// A server that accepts the connection and then says nothing: given up after the time-out.
TEST(ImapStoreTimeout, SilentServerIsGivenUp) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Holds the connection until the store has given up, at most ten seconds, so that nothing
    // waits for ever.
    std::atomic<bool> done = false;
    std::thread silent([listener, &done] {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1) {
            return;
        }
        const int connection = ::accept(listener, nullptr, nullptr);
        for (int i = 0; i < 200 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::close(connection);
    });
    testing_support::TempMachine temp(
        "[mailstore SILENT]\nimap = 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
        "\naccount = admin\ntimeout = 1\n");
    const auto store = platform::openMailStore(temp.config(), "SILENT");
    const auto start = std::chrono::steady_clock::now();
    try {
        store->folders("jsmith");
        ADD_FAILURE() << "no error";
    } catch (const platform::MailStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("in time"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    done = true;
    silent.join();
    ::close(listener);
}

} // namespace

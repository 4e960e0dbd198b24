// A whole unattended backup of the demo host whose mail server is a real IMAP server (Dovecot, read
// with an administrator's master login): the demo subscribers' voice messages, delivered to it over
// IMAP, come back in the backup folder's mbox files message by message; the subscriber without a
// mailbox is counted as not backed up; the administrator's password goes nowhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <vmime/platforms/posix/posixHandler.hpp>

#include "platform/mail/mbox.h"
#include "tests/support/child_process.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/temp_machine.h"
#include "tools/provision/demo_host.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DovecotServer;
using testing_support::readHostFile;

// Folder name -> messages, oldest first.
using Folders = std::map<std::string, std::vector<std::string>>;

// IMAP hands messages on with CRLF line ends.
std::string withCrlf(const std::string& message) {
    std::string out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) {
            out += '\r';
        }
        out += message[i];
    }
    return out;
}

// The messages of one Maildir folder, in the order of their delivery.
std::vector<std::string> maildirMessages(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const char* sub : {"new", "cur"}) {
        for (const auto& entry : fs::directory_iterator(folder / sub)) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    std::vector<std::string> messages;
    for (const fs::path& file : files) {
        messages.push_back(withCrlf(readHostFile(file)));
    }
    return messages;
}

// Every mailbox of the demo's Maildir tree with its folders ("Inbox", "Sent Items", ...).
std::map<std::string, Folders> demoMailboxes(const fs::path& tree) {
    std::map<std::string, Folders> boxes;
    for (const auto& mailbox : fs::directory_iterator(tree)) {
        Folders& folders = boxes[mailbox.path().filename().string()];
        folders["Inbox"] = maildirMessages(mailbox.path());
        for (const auto& entry : fs::directory_iterator(mailbox.path())) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 1 && name[0] == '.') {
                folders[name.substr(1)] = maildirMessages(entry.path());
            }
        }
    }
    return boxes;
}

// machine.ini with the mail server's section pointing at the IMAP server instead of the Maildir tree.
void pointMailServerAt(const fs::path& machineIni, const DovecotServer& server) {
    const std::string text = readHostFile(machineIni);
    const std::string maildir = "maildir=" + std::string(provision::kMailStoreFolder) + "\n";
    const std::size_t at = text.find(maildir);
    ASSERT_NE(at, std::string::npos) << text;
    testing_support::writeHostFile(
        machineIni, text.substr(0, at) + "imap=" + server.address() + "\naccount=" + DovecotServer::kMaster +
                        "\nmaster_separator=*\nsecret_file=imap-secret\ntimeout=20\n" +
                        text.substr(at + maildir.size()));
}

TEST(MessageBackupOverImap, SilentRunExportsEveryMailboxMessageByMessage) {
    if (!DovecotServer::available()) {
        GTEST_SKIP() << "dovecot is not installed";
    }
    vmime::platform::setHandler<vmime::platforms::posix::posixHandler>();
    testing_support::TempDir temp;
    const fs::path machine = temp.path() / "machine";
    testing_support::ChildOptions quiet;
    quiet.outputFile = temp.path() / "provision.txt";
    ASSERT_EQ(testing_support::runChild({std::string(RH_TOOLS_DIR) + "/provision-machine", machine.string()},
                                        quiet),
              0);

    // The demo's mailboxes move to the IMAP server; the Maildir tree goes, so that nothing of the
    // backup can come from it.
    const fs::path tree = machine / provision::kMailStoreFolder;
    const std::map<std::string, Folders> stored = demoMailboxes(tree);
    ASSERT_EQ(stored.size(), 6u);
    std::vector<std::string> aliases;
    for (const auto& [alias, folders] : stored) {
        aliases.push_back(alias);
    }
    DovecotServer server(temp.path() / "dovecot", aliases);
    for (const auto& [alias, folders] : stored) {
        for (const auto& [folder, messages] : folders) {
            server.append(alias, folder == "Inbox" ? "INBOX" : folder, messages);
        }
    }
    fs::remove_all(tree);
    testing_support::writeHostFile(machine / "imap-secret", std::string(DovecotServer::kMasterSecret) + "\n");
    fs::permissions(machine / "imap-secret", fs::perms::owner_read | fs::perms::owner_write);
    pointMailServerAt(machine / "machine.ini", server);

    const fs::path program =
        machine / "drive_c" / "Program Files" / "Tarnwick" / "Ravenhold" / "Ravenhold.exe";
    const int exitCode = testing_support::runChild(
        {program.string(), "/Silent", "skipvorn"},
        testing_support::onMachine(machine, temp.path() / "stderr.txt"), std::chrono::minutes(4));
    // The demo's two error lines: tgarcia has no mailbox, one certificate key may not be exported.
    EXPECT_EQ(exitCode, 1) << readHostFile(temp.path() / "stderr.txt");

    const fs::path target = machine / "drive_d" / "KovraBackup";
    const fs::path exported = target / "Messages";
    for (const auto& [alias, folders] : stored) {
        SCOPED_TRACE(alias);
        // The saved options choose the Inbox and "Sent Items"; "Deleted Items" stays behind.
        for (const char* folder : {"Inbox", "Sent Items"}) {
            const fs::path mbox = exported / alias / (std::string(folder) + ".mbox");
            ASSERT_TRUE(fs::exists(mbox)) << mbox;
            // Each message as the store holds it, its flags carried in the headers the export adds.
            std::vector<std::string> messages = platform::mboxMessages(readHostFile(mbox));
            for (std::string& message : messages) {
                platform::takeStatusHeaders(message);
            }
            EXPECT_EQ(messages, folders.at(folder)) << folder;
        }
        EXPECT_FALSE(fs::exists(exported / alias / "Deleted Items.mbox"));
    }
    EXPECT_FALSE(fs::exists(exported / "tgarcia"));

    std::string log;
    for (const auto& entry : fs::directory_iterator(target / "logs")) {
        log += readHostFile(entry.path());
    }
    EXPECT_NE(log.find(" 6 mailboxes backed up successfully"), std::string::npos) << log;
    EXPECT_NE(log.find("(error)  1 mailboxes not backed up properly."), std::string::npos) << log;

    // The master password is in no file that the backup wrote.
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(readHostFile(entry.path()).find(DovecotServer::kMasterSecret), std::string::npos)
                << entry.path();
        }
    }
}

} // namespace

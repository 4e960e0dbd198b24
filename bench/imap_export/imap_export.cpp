// The export from an IMAP server by exmerge.exe against mbsync (isync) fetching the same mailboxes
// into Maildir folders, side by side in one run: a Dovecot server on a loopback port with 10
// mailboxes of 100 messages (about 20 KB each), both clients logged in as its master user. Prints
// both times (the goal: the export no slower than mbsync). Needs dovecot and mbsync.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/vmime.hpp>

#include "bench/bench_common/figure.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/temp_machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::DovecotServer;

constexpr int kMailboxes = 10;
constexpr int kMessages = 100;

std::string message(std::mt19937& random, int n) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string m = "Subject: Voice message " + std::to_string(n) +
                    "\r\nContent-Type: audio/wav\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    for (int line = 0; line < 270; ++line) {
        for (int i = 0; i < 76; ++i) {
            m += alphabet[random() % 64];
        }
        m += "\r\n";
    }
    return m;
}

void fill(const DovecotServer& server, const std::string& mailbox, std::mt19937& random) {
    std::vector<std::string> messages;
    for (int m = 0; m < kMessages; ++m) {
        messages.push_back(message(random, m));
    }
    server.append(mailbox, "INBOX", messages);
}

// Runs a program with the environment given and waits; the time taken in seconds.
double timed(std::vector<std::string> args, const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : environment) {
        env.push_back(const_cast<char*>(e.c_str()));
    }
    for (char** e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
    }
    env.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", argv[0], status);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    if (!DovecotServer::available()) {
        std::fprintf(stderr, "dovecot is not installed\n");
        return 1;
    }
    vmime::platform::setHandler<vmime::platforms::posix::posixHandler>();
    testing_support::TempMachine machine;
    std::vector<std::string> mailboxes;
    for (int b = 0; b < kMailboxes; ++b) {
        mailboxes.push_back("user" + std::to_string(b));
    }
    DovecotServer server(machine.dir() / "dovecot", mailboxes);
    std::mt19937 random(1);
    std::string list;
    for (const std::string& mailbox : mailboxes) {
        fill(server, mailbox, random);
        list += "/o=ORG/ou=SITE/cn=Recipients/cn=" + mailbox + "\r\n";
    }

    // exmerge.exe, as the backup program runs it.
    testing_support::writeHostFile(machine.dir() / "secret",
                                   std::string(DovecotServer::kMasterSecret) + "\n");
    fs::permissions(machine.dir() / "secret", fs::perms::owner_read | fs::perms::owner_write);
    machine.writeFile("machine.ini",
                      "[drives]\nC = drive_c\nD = drive_d\n[mailstore EXCH2]\nimap = " + server.address() +
                          "\naccount = backupadmin\nsecret_file = secret\n");
    const fs::path folder = machine.driveC() / "Exchange";
    fs::create_directories(folder);
    fs::create_directories(machine.driveD() / "Backup");
    fs::copy_file(fs::path(RH_PROGRAM_DIR) / "exmerge.exe", folder / "exmerge.exe");
    testing_support::writeHostFile(folder / "Mailboxes.txt", list);
    testing_support::writeHostFile(
        folder / "exmerge.ini",
        "[EXMERGE]\r\nMergeAction=0\r\nSourceServerName=EXCH2\r\nDataDirectoryName=D:\\Backup\\"
        "Messages\r\nLogFileName=D:\\Backup\\ExMerge.log\r\nFileContainingListOfMailboxes=C:"
        "\\Exchange\\Mailboxes.txt\r\nListOfFolders=\r\n");
    const double exported =
        timed({(folder / "exmerge.exe").string(), "-B"}, {"RAVENHOLD_MACHINE=" + machine.dir().string()});

    // mbsync, one channel per mailbox, all in one run.
    std::string config;
    for (const std::string& mailbox : mailboxes) {
        const fs::path local = machine.dir() / "mbsync" / mailbox;
        fs::create_directories(local);
        config += "IMAPAccount " + mailbox + "\nHost 127.0.0.1\nPort " + std::to_string(server.port()) +
                  "\nUser " + mailbox + "*" + DovecotServer::kMaster + "\nPass " +
                  DovecotServer::kMasterSecret + "\nSSLType None\nAuthMechs LOGIN\n\nIMAPStore " + mailbox +
                  "-remote\nAccount " + mailbox + "\n\nMaildirStore " + mailbox + "-local\nPath " +
                  local.string() + "/\nInbox " + local.string() + "/INBOX\n\nChannel " + mailbox +
                  "\nFar :" + mailbox + "-remote:\nNear :" + mailbox +
                  "-local:\nPatterns *\nCreate Near\nSync Pull\nSyncState *\n\n";
    }
    testing_support::writeHostFile(machine.dir() / "mbsyncrc", config);
    const double synced = timed({"mbsync", "-q", "-c", (machine.dir() / "mbsyncrc").string(), "-a"}, {});

    // What each fetched, so that a client that failed is not taken for a fast one.
    int fetched = 0;
    for (const auto& entry : fs::recursive_directory_iterator(machine.dir() / "mbsync")) {
        const fs::path parent = entry.path().parent_path().filename();
        fetched += entry.is_regular_file() && (parent == "cur" || parent == "new") ? 1 : 0;
    }
    int exportedMessages = 0;
    for (const auto& entry : fs::recursive_directory_iterator(machine.driveD() / "Backup" / "Messages")) {
        if (entry.is_regular_file()) {
            const std::string text = testing_support::readHostFile(entry.path());
            for (std::size_t at = 0; (at = text.find("From MAILER-DAEMON ", at)) != std::string::npos; ++at) {
                exportedMessages += at == 0 || text[at - 1] == '\n' ? 1 : 0;
            }
        }
    }
    std::printf("%d messages in %d mailboxes over IMAP: exmerge.exe %.3f s (%d messages), mbsync %.3f s (%d "
                "messages), ratio %.2f (goal: at most 1.0)\n",
                kMailboxes * kMessages, kMailboxes, exported, exportedMessages, synced, fetched,
                exported / synced);
    bench::printFigure("IMAP export / mbsync", exported / synced, "x", "<= 1.00", exported / synced <= 1.0);
    return 0;
}

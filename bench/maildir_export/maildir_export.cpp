// The export of a Maildir store by exmerge.exe against the plain concatenation of the same message
// files into one file: 20 mailboxes of 100 and then of 400 voice messages, or as many as the first
// argument says (about 20 KB each). Prints both times and their ratio (the goal: the export within 1.3 times
// the concatenation). The export program runs as the backup program runs it, from a folder holding it and its
// exmerge.ini. Beside the elapsed times it gives the processor times (user and system) of both, which a busy
// machine disturbs far less.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common/figure.h"
#include "tests/support/temp_machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kMailboxes = 20;

std::string message(std::mt19937& random, int n) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string m =
        "From: Kovra Voice Mail <voicemail@corp.example.com>\nSubject: Voice message " + std::to_string(n) +
        "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: "
        "text/plain\n\nYou received a voice message.\nFrom the caller.\n--b\nContent-Type: audio/wav\n"
        "Content-Transfer-Encoding: base64\n\n";
    for (int line = 0; line < 270; ++line) {
        for (int i = 0; i < 76; ++i) {
            m += alphabet[random() % 64];
        }
        m += '\n';
    }
    return m + "--b--\n";
}

double seconds(const std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// One store of kMailboxes mailboxes of kMessages messages each, concatenated and exported.
int measure(const int kMessages) {
    testing_support::TempMachine machine("[mailstore SRV1]\nmaildir = mail\n");
    const fs::path tree = machine.dir() / "mail";
    const fs::path exportFolder = machine.driveC() / "Exchange";
    fs::create_directories(exportFolder);
    fs::create_directories(machine.driveD() / "Backup");
    std::mt19937 random(1);
    std::vector<fs::path> files;
    std::string list;
    for (int b = 0; b < kMailboxes; ++b) {
        const std::string alias = "user" + std::to_string(b);
        list += "/o=ORG/ou=SITE/cn=Recipients/cn=" + alias + "\r\n";
        for (const char* sub : {"cur", "new", "tmp"}) {
            fs::create_directories(tree / alias / sub);
        }
        for (int m = 0; m < kMessages; ++m) {
            files.push_back(tree / alias / "cur" /
                            (std::to_string(1200000000 + m) + ".M" + std::to_string(m) + ".host:2,S"));
            testing_support::writeHostFile(files.back(), message(random, m));
        }
    }
    testing_support::writeHostFile(exportFolder / "Mailboxes.txt", list);
    testing_support::writeHostFile(
        exportFolder / "exmerge.ini",
        "[EXMERGE]\r\nMergeAction=0\r\nSourceServerName=SRV1\r\nDataDirectoryName=D:\\Backup\\"
        "Messages\r\nLogFileName=D:\\Backup\\ExMerge.log\r\nFileContainingListOfMailboxes=C:"
        "\\Exchange\\Mailboxes.txt\r\nListOfFolders=\r\n");
    fs::copy_file(fs::path(RH_PROGRAM_DIR) / "exmerge.exe", exportFolder / "exmerge.exe");

    // Concatenation, twice (the second with the files in the page cache, as the export finds them).
    double concatenation = 0;
    double concatenationCpu = 0;
    for (int round = 0; round < 2; ++round) {
        const double cpuStart = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        std::ofstream out(machine.dir() / "all.txt", std::ios::binary | std::ios::trunc);
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            out << in.rdbuf();
        }
        out.flush();
        concatenation = seconds(start);
        concatenationCpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    }

    setenv("RAVENHOLD_MACHINE", machine.dir().c_str(), 1);
    const std::string program = (exportFolder / "exmerge.exe").string();
    char* spawnArgs[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-B"), nullptr};
    const double childrenCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, spawnArgs, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double exported = seconds(start);
    const double exportedCpu = cpuSeconds(RUSAGE_CHILDREN) - childrenCpuBefore;

    std::printf("%d messages in %d mailboxes (goal: the export within 1.3 times the concatenation)\n"
                "  elapsed:   concatenation %.3f s, export %.3f s, ratio %.2f\n"
                "  processor: concatenation %.3f s, export %.3f s, ratio %.2f\n"
                "  export exit code %d\n",
                kMailboxes * kMessages, kMailboxes, concatenation, exported, exported / concatenation,
                concatenationCpu, exportedCpu, exportedCpu / concatenationCpu,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    bench::printFigure("Maildir export / concatenation", exported / concatenation, "x", "<= 1.30",
                       exported / concatenation <= 1.3);
    return 0;
}

} // namespace

// Messages per mailbox: the first argument, or 100 and then 400. The export program's start (about
// 20 ms, most of it the dynamic loader binding the mail library and its dependencies) weighs on the
// small store only.
int main(int argc, char** argv) {
    if (argc > 1) {
        return measure(std::max(1, std::atoi(argv[1])));
    }
    for (const int messages : {100, 400}) {
        if (const int failed = measure(messages); failed != 0) {
            return failed;
        }
    }
    return 0;
}

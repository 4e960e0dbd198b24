// record-program: a stand-in for an outside program (notepad, explorer, regsvr32, ExMerge...).
// It appends one JSON line describing how it was started to the file named by RECORD_FILE
// (default: recorded-programs.jsonl in the machine directory named by RAVENHOLD_MACHINE, else in
// the working directory):
//   {"executable":..,"argv":[..],"commandLine":..,"currentDirectory":..,"windowStyle":..,
//    "hostDirectory":..,"machine":..,"inheritedFds":[N,..],"pid":N}
// (a variable that is not set gives null). Then it sleeps RECORD_SLEEP_MS milliseconds and ends
// with the exit code RECORD_EXIT_CODE (default 0). A record that cannot be written ends it with
// exit code 125 and a message on standard error.

#include <dirent.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/files/host_write.h"
#include "platform/system/json.h"

namespace {

std::string quotedOrNull(const char* text) {
    return text != nullptr ? platform::json::quote(text) : "null";
}

std::string quotedEnv(const char* name) {
    return quotedOrNull(std::getenv(name));
}

long numberFromEnv(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') {
        return fallback;
    }
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return end != nullptr && *end == '\0' ? n : fallback;
}

std::string recordFile() {
    if (const char* f = std::getenv("RECORD_FILE"); f != nullptr && *f != '\0') {
        return f;
    }
    if (const char* m = std::getenv("RAVENHOLD_MACHINE"); m != nullptr && *m != '\0') {
        return (std::filesystem::path(m) / "recorded-programs.jsonl").string();
    }
    return "recorded-programs.jsonl";
}

// The descriptors above the standard streams that the program was started with.
std::string inheritedFds() {
    std::string out = "[";
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) {
            int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != ::dirfd(d)) {
                out += (out.size() > 1 ? "," : "") + std::to_string(fd);
            }
        }
        ::closedir(d);
    }
    return out + "]";
}

} // namespace

int main(int argc, char** argv) {
    const std::string fds = inheritedFds();
    std::string line = "{\"executable\":";
    line += quotedOrNull(reinterpret_cast<const char*>(getauxval(AT_EXECFN)));
    line += ",\"argv\":[";
    for (int i = 0; i < argc; ++i) {
        if (i > 0) {
            line.push_back(',');
        }
        line += platform::json::quote(argv[i]);
    }
    line += "],\"commandLine\":" + quotedEnv("RAVENHOLD_COMMAND_LINE");
    line += ",\"currentDirectory\":" + quotedEnv("RAVENHOLD_CURRENT_DIRECTORY");
    line += ",\"windowStyle\":" + quotedEnv("RAVENHOLD_WINDOW_STYLE");
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    line += ",\"hostDirectory\":" + (ec ? std::string("null") : platform::json::quote(cwd.string()));
    line += ",\"machine\":" + quotedEnv("RAVENHOLD_MACHINE");
    line += ",\"inheritedFds\":" + fds;
    line += ",\"pid\":" + std::to_string(::getpid()) + "}\n";

    std::string file = recordFile();
    int fd = platform::openForWritingAt(AT_FDCWD, file.c_str(), platform::HostWrite::Append);
    bool ok = fd >= 0;
    if (ok) {
        ssize_t n = 0;
        do {
            n = ::write(fd, line.data(), line.size()); // one write: records of parallel runs never mix
        } while (n < 0 && errno == EINTR);
        ok = n == static_cast<ssize_t>(line.size());
        ok = ::close(fd) == 0 && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "record-program: cannot write %s\n", file.c_str());
        return 125;
    }
    if (long ms = numberFromEnv("RECORD_SLEEP_MS", 0); ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    return static_cast<int>(numberFromEnv("RECORD_EXIT_CODE", 0));
}

// The entry point of every fuzz target where the compiler has no libFuzzer: replays the files and
// folders given on the command line (a target's corpus, or a finding of a fuzzing run) through the
// target's LLVMFuzzerTestOneInput, and optionally feeds random mutations of what it replayed (a
// mutation that crashes is saved as "crash-input" in the working folder).
//
//   fuzz_<name> [--mutations N] [--seed S] FILE-OR-FOLDER...
//
// A missing file or folder is an error (exit code 2), so that a replay never passes by reading
// nothing. A fault in the parser shows as a crash or an abort of this program.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fuzz/common/mutator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool readFile(const fs::path& file, std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    if (ec || !in) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<std::size_t>(in.gcount()) == bytes.size();
}

// The input being run, written to "crash-input" in the working folder when it ends the program
// with a crash or an abort, so that a mutation that finds a fault can be replayed.
const std::vector<std::uint8_t>* current = nullptr;

extern "C" void saveCurrentInput(int signal) {
    if (current != nullptr) {
        const int fd = ::open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, current->data(), current->size());
            ::close(fd);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void runOne(const std::vector<std::uint8_t>& bytes) {
    // A copy of exactly the input's size, so that a read past its end is a read past an allocation.
    std::vector<std::uint8_t> exact(bytes);
    current = &exact;
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
    current = nullptr;
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--mutations N] [--seed S] FILE-OR-FOLDER...\n", program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    long mutations = 0;
    unsigned seed = 1;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mutations" && i + 1 < argc) {
            mutations = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (!arg.empty() && arg[0] == '-') {
            return usage(argv[0]);
        } else {
            std::error_code ec;
            if (fs::is_directory(arg, ec)) {
                std::vector<fs::path> found;
                for (const auto& entry : fs::recursive_directory_iterator(arg, ec)) {
                    if (entry.is_regular_file(ec)) {
                        found.push_back(entry.path());
                    }
                }
                if (ec) {
                    std::fprintf(stderr, "cannot list %s: %s\n", arg.c_str(), ec.message().c_str());
                    return 2;
                }
                std::sort(found.begin(), found.end());
                files.insert(files.end(), found.begin(), found.end());
            } else if (fs::is_regular_file(arg, ec)) {
                files.emplace_back(arg);
            } else {
                std::fprintf(stderr, "no such file or folder: %s\n", arg.c_str());
                return 2;
            }
        }
    }
    if (files.empty()) {
        return usage(argv[0]);
    }

    std::vector<std::vector<std::uint8_t>> inputs;
    for (const fs::path& file : files) {
        std::vector<std::uint8_t> bytes;
        if (!readFile(file, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 2;
        }
        runOne(bytes);
        inputs.push_back(std::move(bytes));
    }

    if (mutations > 0) {
        for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            std::signal(signal, saveCurrentInput);
        }
    }
    std::mt19937 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < mutations; ++n) {
        std::vector<std::uint8_t> b = inputs[static_cast<std::size_t>(n) % inputs.size()];
        fuzz::mutate(b, rng);
        runOne(b);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("replayed %zu input(s)", inputs.size());
    if (mutations > 0) {
        std::printf("; %ld mutated inputs in %.2f s, seed %u", mutations, seconds, seed);
    }
    std::printf("\n");
    return 0;
}

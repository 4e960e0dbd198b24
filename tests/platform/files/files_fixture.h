#pragma once
// A machine with drives C and D and the file system over it, with helpers that look at the host side.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/files/filesystem.h"
#include "tests/support/temp_machine.h"

namespace files_test {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    testing_support::TempMachine machine;
    platform::MachineConfig config = machine.config();
    platform::Paths paths{config, machine.driveC()};
    std::unique_ptr<platform::FileSystem> files = platform::makePosixFileSystem(paths);

    fs::path c(const std::string& rel) const { return machine.driveC() / rel; }
    fs::path d(const std::string& rel) const { return machine.driveD() / rel; }
    static void write(const fs::path& host, const std::string& bytes) {
        testing_support::writeHostFile(host, bytes);
    }
    static std::string read(const fs::path& host) { return testing_support::readHostFile(host); }
    static void makeReadOnly(const fs::path& host) {
        fs::permissions(host, fs::perms::owner_write, fs::perm_options::remove);
    }
    static bool readOnly(const fs::path& host) {
        return (fs::status(host).permissions() & fs::perms::owner_write) == fs::perms::none;
    }
    // The names in a host folder, sorted.
    static std::vector<std::string> names(const fs::path& host) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(host)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static void setMtime(const fs::path& host, time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    static time_t mtime(const fs::path& host) {
        struct stat st {};
        EXPECT_EQ(::lstat(host.c_str(), &st), 0) << host;
        return st.st_mtim.tv_sec;
    }
};

// Bytes whose digest would show a piece hashed twice, left out or out of order.
inline std::string patterned(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

// The files a hashing observer heard of, each once, with its digest and size checked against what is
// in the copy on disk.
struct HashReports {
    std::map<std::string, platform::CopiedFile> files;
    int repeated = 0;
    platform::CopyObserver observer() {
        platform::CopyObserver o;
        o.copied = [this](const platform::CopiedFile& f) {
            repeated += files.contains(f.destination) ? 1 : 0;
            files[f.destination] = f;
        };
        return o;
    }
};

// The number of the platform::Error that `f` raises; 0 when it raises none.
inline long errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Error& e) {
        return e.number();
    }
    return 0;
}

} // namespace files_test

// The one reader of secret files: what it reads, and every kind of file it refuses without opening
// or waiting on it.

#include "platform/core/secret_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::readSecret;
using testing_support::TempDir;
using testing_support::writeHostFile;

// One row of the table: `lay` builds the situation on disk, then the test calls readSecret() on it
// and compares the outcome with `read` and, for a refusal, with `errorNames`.
struct SecretCase {
    const char* name;
    // Lays the file `secret` in the folder, and what it may lead to beside it.
    std::function<void(const fs::path& folder, const fs::path& secret)> lay;
    bool read;
    const char* errorNames; // part of the refusal; empty when read
};

// Sets the mode to exactly 0600 with `replace`, whatever the umask left, so a row that adds one
// bit afterwards differs from the accepted file in that bit alone.
void ownerOnly(const fs::path& file, const std::string& content) {
    writeHostFile(file, content);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

const SecretCase kCases[] = {
    {"owner-only regular file", [](const fs::path&, const fs::path& s) { ownerOnly(s, "S3cret\nnext\n"); },
     true, ""},
    {"link to an owner-only file",
     [](const fs::path& f, const fs::path& s) {
         // The target has the same mode as the accepted file, so the refusal can come from the
         // link alone. Its text appears nowhere else, which lets the test look for it in the
         // error.
         ownerOnly(f / "other-owners-secret", "NotYours\n");
         fs::create_symlink(f / "other-owners-secret", s);
     },
     false, "symbolic link"},
    {"pipe", [](const fs::path&, const fs::path& s) { ASSERT_EQ(::mkfifo(s.c_str(), 0600), 0); }, false,
     "not a regular file"},
    {"group-readable file",
     [](const fs::path&, const fs::path& s) {
         // Begins as an accepted file; the added bit turns 0600 into 0640.
         ownerOnly(s, "S3cret\n");
         fs::permissions(s, fs::perms::group_read, fs::perm_options::add);
     },
     false, "owner only"},
    {"folder", [](const fs::path&, const fs::path& s) { fs::create_directory(s); }, false, "a folder"},
    {"missing", [](const fs::path&, const fs::path&) {}, false, "cannot be opened"},
    {"empty file", [](const fs::path&, const fs::path& s) { ownerOnly(s, ""); }, false, "is empty"},
    {"empty first line", [](const fs::path&, const fs::path& s) { ownerOnly(s, "\r\nS3cret\n"); }, false,
     "is empty"},
};

TEST(ReadSecret, ReadsOnlyAnOwnerOnlyRegularFileAndNeverWaits) {
    for (const SecretCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path secretFile = dir.path() / "offsite.secret";
        c.lay(dir.path(), secretFile);

        // The marker shows whether a refused read wrote to the result.
        std::string secret = "untouched", error;
        // Runs on its own thread, because opening a pipe that has no writer can block for good.
        // Without std::launch::async the call could be deferred, and wait_for() would then never
        // report ready.
        auto reading = std::async(std::launch::async, [&] { return readSecret(secretFile, secret, error); });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits";
            // Lets the blocked open of the pipe return, so that the test can end.
            int writer = ::open(secretFile.c_str(), O_WRONLY | O_CLOEXEC);
            reading.wait();
            ::close(writer);
            continue;
        }
        ASSERT_EQ(reading.get(), c.read) << error;
        if (c.read) {
            // The file holds two lines; the first comes back without its line end.
            EXPECT_EQ(secret, "S3cret");
            continue;
        }
        EXPECT_EQ(secret, "untouched");
        EXPECT_NE(error.find(secretFile.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.errorNames), std::string::npos) << error;
        // Matters for the link row, whose target holds this text: a refusal must not quote what
        // lies behind the link.
        EXPECT_EQ(error.find("NotYours"), std::string::npos) << error;
    }
}

} // namespace

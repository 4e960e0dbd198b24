// A hashing copy reads each copy back for its hash. This program puts a pread of its own in front of
// the C library's, so that reading back chosen copies fails as a failing disk would make it fail, and
// checks what the copy operations do then: the copy goes, it is not reported, the operation raises,
// and the copies that came out whole are still reported.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/core/sha256.h"
#include "tests/platform/files/files_fixture.h"

namespace {

// Reading back a file whose name contains this text fails with EIO; empty: nothing fails.
std::string failingName;
std::atomic<int> failedReads{0};

bool failsToRead(int fd) {
    if (failingName.empty()) {
        return false;
    }
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    return n > 0 && std::string(link, static_cast<std::size_t>(n)).find(failingName) != std::string::npos;
}

} // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    using Real = ssize_t (*)(int, void*, size_t, off_t);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "pread"));
    if (failsToRead(fd)) {
        failedReads.fetch_add(1);
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, size, offset);
}

namespace files_test {
namespace {

class ReadBackFaultTest : public FilesTest {
protected:
    void SetUp() override {
        for (unsigned i = 0; i < 12; ++i) {
            write(c("Tree/f" + std::to_string(i) + ".bin"), patterned((1u << 20) + i, i));
        }
        write(c("Tree/bad.bin"), patterned(3u << 20, 99));
        failingName = "bad.bin";
        failedReads = 0;
    }
    void TearDown() override { failingName.clear(); }
};

// The failing copy raises 57 "Device I/O error", for a single file as for a file of a tree, and is
// gone; every other copy in the destination was reported with the digest of its bytes.
TEST_F(ReadBackFaultTest, ACopyThatCannotBeReadBackIsRemovedAndNotReported) {
    const struct {
        const char* name;
        std::function<void(const platform::CopyObserver&)> copy;
    } cases[] = {
        {"one file",
         [&](const platform::CopyObserver& o) {
             files->copyFile("C:\\Tree\\bad.bin", "D:\\Copy\\", false, o);
         }},
        {"wildcard",
         [&](const platform::CopyObserver& o) { files->copyFile("C:\\Tree\\*.bin", "D:\\Copy", false, o); }},
        {"tree",
         [&](const platform::CopyObserver& o) { files->copyFolder("C:\\Tree", "D:\\Copy", false, o); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(d("Copy"));
        fs::create_directories(d("Copy"));
        failedReads = 0;
        HashReports reports;

        EXPECT_EQ(errorOf([&] { c.copy(reports.observer()); }), 57);

        EXPECT_GT(failedReads.load(), 0);
        EXPECT_EQ(reports.repeated, 0);
        std::size_t onDisk = 0;
        for (const auto& e : fs::recursive_directory_iterator(d("Copy"))) {
            if (!e.is_regular_file()) {
                continue;
            }
            ++onDisk;
            const std::string name = e.path().filename().string();
            EXPECT_NE(name, "bad.bin");
            std::string windows = "D:\\Copy\\" + fs::relative(e.path(), d("Copy")).string();
            std::replace(windows.begin(), windows.end(), '/', '\\');
            ASSERT_TRUE(reports.files.contains(windows)) << windows;
            EXPECT_EQ(reports.files[windows].sha256, platform::sha256(read(e.path()))) << windows;
        }
        EXPECT_EQ(reports.files.size(), onDisk);
    }
}

// A copy without hashing never reads its copy back, so the same fault does not touch it.
TEST_F(ReadBackFaultTest, APlainCopyDoesNotReadBack) {
    files->copyFolder("C:\\Tree", "D:\\Copy", false);
    EXPECT_EQ(failedReads.load(), 0);
    EXPECT_EQ(read(d("Copy/bad.bin")), read(c("Tree/bad.bin")));
}

} // namespace
} // namespace files_test

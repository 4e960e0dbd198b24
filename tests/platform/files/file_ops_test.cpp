// Files: existence, copy (names, wildcards, overwrite, read-only, streaming), delete, move, open.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "tests/platform/files/files_fixture.h"

namespace files_test {
namespace {

using platform::CopyProgress;
using platform::OpenMode;

TEST_F(FilesTest, ExistenceIgnoresLetterCaseAndNeverRaises) {
    write(c("Kovra/Support/Routing.rul"), "r");
    struct Case {
        const char* path;
        bool file;
        bool folder;
    };
    const Case cases[] = {
        {"C:\\Kovra\\Support\\Routing.rul", true, false},
        {"c:\\KOVRA\\support\\routing.RUL", true, false},
        {"C:\\kovra\\SUPPORT", false, true},
        {"C:\\Kovra\\Support\\", false, true},
        {"C:\\Kovra\\Missing.rul", false, false},
        {"C:\\Nowhere\\Routing.rul", false, false},
        {"Q:\\Routing.rul", false, false},  // unmapped drive
        {"C:\\Kovra\\*.rul", false, false}, // a wildcard is no name
        {"", false, false},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(files->fileExists(t.path), t.file) << t.path;
        EXPECT_EQ(files->folderExists(t.path), t.folder) << t.path;
    }
}

TEST_F(FilesTest, CopyFileToNewNameOrIntoFolder) {
    write(c("Srv/Routing.rul"), "rules");
    fs::create_directories(d("Backup"));

    files->copyFile("C:\\Srv\\Routing.rul", "D:\\Backup\\Copy.RUL", false);
    files->copyFile("C:\\srv\\routing.rul", "D:\\backup\\", false);

    // A new file gets the spelling it was given; a copy into a folder keeps the source's name.
    EXPECT_EQ(names(d("Backup")), (std::vector<std::string>{"Copy.RUL", "Routing.rul"}));
    EXPECT_EQ(read(d("Backup/Copy.RUL")), "rules");
    EXPECT_EQ(read(d("Backup/Routing.rul")), "rules");
}

TEST_F(FilesTest, NamesDifferingOnlyInLetterCaseAreOneFile) {
    write(c("Temp/KovraDBBackUp.sql"), "new backup");
    write(d("Backup/KovraDBBackup.sql"), "old backup");

    files->copyFile("C:\\Temp\\KovraDBBackup.sql", "D:\\Backup\\KovraDBBackUp.sql", true);

    EXPECT_EQ(names(d("Backup")), std::vector<std::string>{"KovraDBBackup.sql"});
    EXPECT_EQ(read(d("Backup/KovraDBBackup.sql")), "new backup");

    // Copying a file onto itself under another spelling must not empty it.
    EXPECT_EQ(errorOf([&] {
                  files->copyFile("D:\\Backup\\KovraDBBackUp.sql", "D:\\Backup\\KOVRADBBACKUP.SQL", true);
              }),
              70);
    EXPECT_EQ(read(d("Backup/KovraDBBackup.sql")), "new backup");
}

TEST_F(FilesTest, CopyFileErrors) {
    write(c("Src/a.txt"), "a");
    write(d("Dst/existing.txt"), "old");
    write(d("Dst/locked.txt"), "locked");
    makeReadOnly(d("Dst/locked.txt"));
    fs::create_directories(d("Dst/Folder"));
    struct Case {
        const char* source;
        const char* destination;
        bool overwrite;
        long error;
    };
    const Case cases[] = {
        {"C:\\Src\\missing.txt", "D:\\Dst\\", true, 53},
        {"C:\\NoFolder\\a.txt", "D:\\Dst\\", true, 76},
        {"C:\\Src", "D:\\Dst\\x.txt", true, 53}, // a folder is not a file
        {"C:\\Src\\a.txt", "D:\\NoFolder\\a.txt", true, 76},
        {"C:\\Src\\a.txt", "D:\\NoFolder\\", true, 76},
        {"C:\\Src\\a.txt", "D:\\Dst\\EXISTING.txt", false, 58},
        {"C:\\Src\\a.txt", "D:\\Dst\\locked.txt", false, 58},
        {"C:\\Src\\a.txt", "D:\\Dst\\locked.txt", true, 70},
        {"C:\\Src\\a.txt", "D:\\Dst\\Folder", true, 70},
        {"C:\\Src\\*.TWD", "D:\\Dst\\", true, 53},
        {"C:\\Src\\*.txt", "D:\\NoFolder\\", true, 76},
        {"Q:\\a.txt", "D:\\Dst\\", true, 76},
        {"C:\\Src\\a.txt", "Q:\\a.txt", true, 76},
        {"C:\\Src\\a|b.txt", "D:\\Dst\\", true, 52},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(errorOf([&] { files->copyFile(t.source, t.destination, t.overwrite); }), t.error)
            << t.source << " -> " << t.destination << " overwrite " << t.overwrite;
    }
    EXPECT_EQ(read(d("Dst/existing.txt")), "old");
    EXPECT_EQ(read(d("Dst/locked.txt")), "locked");
}

TEST_F(FilesTest, WildcardCopiesEveryMatchingFileIntoTheFolder) {
    write(c("Cfg/Switch1.TWD"), "1");
    write(c("Cfg/switch2.twd"), "2");
    write(c("Cfg/Switch3.TWDX"), "x");
    write(c("Cfg/notes.txt"), "n");
    fs::create_directories(c("Cfg/Folder.TWD"));
    write(d("Backup/SWITCH1.twd"), "old");

    files->copyFile("C:\\Cfg\\*.TWD", "D:\\Backup", true);

    EXPECT_EQ(names(d("Backup")), (std::vector<std::string>{"SWITCH1.twd", "switch2.twd"}));
    EXPECT_EQ(read(d("Backup/SWITCH1.twd")), "1");
    EXPECT_EQ(read(d("Backup/switch2.twd")), "2");
    // Without overwrite the existing match stops the copy.
    EXPECT_EQ(errorOf([&] { files->copyFile("C:\\Cfg\\*.twd", "D:\\Backup\\", false); }), 58);
}

TEST_F(FilesTest, CopyKeepsModificationTimeReadOnlyAndAttributes) {
    write(c("Src/config.ini"), "cfg");
    setMtime(c("Src/config.ini"), 1228318707);
    files->setAttributes("C:\\Src\\config.ini", platform::kAttrReadOnly | platform::kAttrHidden);

    files->copyFile("C:\\Src\\config.ini", "D:\\", false);

    EXPECT_EQ(mtime(d("config.ini")), 1228318707);
    EXPECT_TRUE(readOnly(d("config.ini")));
    EXPECT_EQ(files->attributes("D:\\config.ini"), platform::kAttrReadOnly | platform::kAttrHidden);
    EXPECT_EQ(files->modificationTime("D:\\config.ini"), files->modificationTime("C:\\Src\\config.ini"));
}

TEST_F(FilesTest, LargeCopyStreamsAndReportsProgress) {
    std::string big(20u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); i += 4096) {
        big[i] = static_cast<char>(i / 4096);
    }
    write(c("big.bin"), big);
    std::vector<CopyProgress> seen;

    files->copyFile("C:\\big.bin", "D:\\big.bin", false, [&](const CopyProgress& p) { seen.push_back(p); });

    EXPECT_EQ(read(d("big.bin")), big);
    ASSERT_GE(seen.size(), 3u); // several reports within the file, one after it
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].bytesCopied, seen[i - 1].bytesCopied);
    }
    EXPECT_EQ(seen.back().bytesCopied, big.size());
    EXPECT_EQ(seen.back().filesCopied, 1u);
    EXPECT_EQ(seen.back().currentFile, "C:\\big.bin");
}

// A file-size limit stands for a full disk: the host refuses the write that would pass it (EFBIG)
// as a full disk refuses one, and the copy is its own regular file as on a real disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    struct rlimit saved_ {};
    void (*previous_)(int) = nullptr;
};

// With hashing the copy is hashed on a second thread as it is written; that thread lets go of the
// failed copy before it is removed, and nothing is reported.
TEST_F(FilesTest, CopyOntoAFullDiskRaises61AndLeavesNoPartialFile) {
    write(c("data.bin"), std::string(1 << 16, 'x'));
    fs::create_directories(d("Full"));
    for (const bool hashing : {false, true}) {
        SCOPED_TRACE(hashing ? "hashing" : "plain");
        const FileSizeLimit full(4096);
        int reports = 0;
        platform::CopyObserver observer;
        if (hashing) {
            observer.copied = [&](const platform::CopiedFile&) { ++reports; };
        }

        EXPECT_EQ(errorOf([&] { files->copyFile("C:\\data.bin", "D:\\Full\\data.bin", true, observer); }),
                  61);
        EXPECT_TRUE(names(d("Full")).empty());
        EXPECT_EQ(reports, 0);
    }
}

TEST_F(FilesTest, DeleteFile) {
    write(c("Dir/plain.txt"), "p");
    write(c("Dir/locked.txt"), "l");
    makeReadOnly(c("Dir/locked.txt"));
    struct Case {
        const char* path;
        bool force;
        long error;
        const char* hostFile; // on drive C, checked afterwards when given
        bool existsAfterwards;
    };
    const Case cases[] = {
        {"C:\\Dir\\PLAIN.TXT", false, 0, "Dir/plain.txt", false},
        {"C:\\Dir\\locked.txt", false, 70, "Dir/locked.txt", true},
        {"C:\\Dir\\locked.txt", true, 0, "Dir/locked.txt", false},
        {"C:\\Dir\\missing.txt", true, 53, nullptr, false},
        {"C:\\NoDir\\x.txt", true, 76, nullptr, false},
        {"C:\\Dir", true, 53, "Dir", true}, // a folder is not deleted as a file
        {"C:\\Dir\\*.bak", true, 53, nullptr, false},
        {"Q:\\x.txt", true, 76, nullptr, false},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(errorOf([&] { files->deleteFile(t.path, t.force); }), t.error) << t.path;
        if (t.hostFile != nullptr) {
            EXPECT_EQ(fs::exists(c(t.hostFile)), t.existsAfterwards) << t.path;
        }
    }
}

TEST_F(FilesTest, DeleteFileWithWildcardStopsAtAReadOnlyMatch) {
    write(c("Logs/a.log"), "a");
    write(c("Logs/b.LOG"), "b");
    write(c("Logs/keep.txt"), "k");
    files->deleteFile("C:\\Logs\\*.log", false);
    EXPECT_EQ(names(c("Logs")), std::vector<std::string>{"keep.txt"});

    write(c("Logs/c.log"), "c");
    makeReadOnly(c("Logs/c.log"));
    EXPECT_EQ(errorOf([&] { files->deleteFile("C:\\Logs\\*.log", false); }), 70);
    EXPECT_TRUE(fs::exists(c("Logs/c.log")));
    files->deleteFile("C:\\Logs\\*.log", true);
    EXPECT_EQ(names(c("Logs")), std::vector<std::string>{"keep.txt"});
}

TEST_F(FilesTest, MoveRenamesAndRefusesAnExistingDestination) {
    write(c("Temp/KovraDBBackUp.sql"), "db");
    write(d("Other/taken.txt"), "t");
    files->move("C:\\Temp\\KovraDBBackUp.sql", "D:\\Other\\KovraDBBackup.sql");
    EXPECT_EQ(read(d("Other/KovraDBBackup.sql")), "db");
    EXPECT_FALSE(fs::exists(c("Temp/KovraDBBackUp.sql")));

    // Another spelling of the same name renames it.
    files->move("D:\\Other\\kovradbbackup.sql", "D:\\Other\\KOVRADBBACKUP.SQL");
    EXPECT_EQ(names(d("Other")), (std::vector<std::string>{"KOVRADBBACKUP.SQL", "taken.txt"}));

    EXPECT_EQ(errorOf([&] { files->move("D:\\Other\\KOVRADBBACKUP.SQL", "D:\\Other\\Taken.txt"); }), 58);
    EXPECT_EQ(errorOf([&] { files->move("D:\\Other\\missing.sql", "D:\\Other\\x.sql"); }), 53);
    EXPECT_EQ(errorOf([&] { files->move("D:\\Other\\taken.txt", "D:\\NoFolder\\x.txt"); }), 76);
    EXPECT_EQ(read(d("Other/taken.txt")), "t");
}

TEST_F(FilesTest, OpenForWritingAppendingAndReading) {
    fs::create_directories(d("Logs"));
    files->writeAll("D:\\logs\\Ravenhold_Log.TXT", "line 1\r\n");
    {
        auto f = files->open("D:\\LOGS\\ravenhold_log.txt", OpenMode::Append);
        f->write("line 2\r\n");
        f->flush();
        f->close();
        EXPECT_EQ(errorOf([&] { f->write("x"); }), 52);
        EXPECT_EQ(errorOf([&] { f->close(); }), 52);
    }
    EXPECT_EQ(names(d("Logs")), std::vector<std::string>{"Ravenhold_Log.TXT"});
    EXPECT_EQ(files->readAll("D:\\Logs\\Ravenhold_Log.TXT"), "line 1\r\nline 2\r\n");

    files->writeAll("D:\\Logs\\Ravenhold_Log.TXT", "new");
    EXPECT_EQ(files->readAll("D:\\Logs\\Ravenhold_Log.TXT"), "new");
}

TEST_F(FilesTest, OpenErrors) {
    write(d("locked.txt"), "l");
    makeReadOnly(d("locked.txt"));
    fs::create_directories(d("Folder"));
    struct Case {
        const char* path;
        OpenMode mode;
        long error;
    };
    const Case cases[] = {
        {"D:\\missing.txt", OpenMode::Read, 53},      {"D:\\NoFolder\\x.txt", OpenMode::Read, 76},
        {"D:\\NoFolder\\x.txt", OpenMode::Write, 76}, {"D:\\locked.txt", OpenMode::Write, 75},
        {"D:\\locked.txt", OpenMode::Append, 75},     {"D:\\Folder", OpenMode::Read, 75},
        {"D:\\Folder", OpenMode::Write, 75},          {"Q:\\x.txt", OpenMode::Write, 76},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(errorOf([&] { files->open(t.path, t.mode); }), t.error) << t.path;
    }
    EXPECT_EQ(read(d("locked.txt")), "l");
    EXPECT_EQ(files->readAll("D:\\locked.txt"), "l"); // reading a read-only file is fine
}

// A failing call names its paths in the error's context, Windows path and host path, while the
// description stays the one that log lines print.
TEST_F(FilesTest, AFailingCallNamesItsPathsInTheErrorsContext) {
    fs::create_directories(c("Src"));
    const std::string missing = "D:\\missing.txt (" + d("missing.txt").string() + ")";
    const std::string noFolder = "D:\\NoFolder (" + d("NoFolder").string() + ")";
    struct Case {
        std::function<void()> call;
        std::string context;
        const char* description;
    };
    const Case cases[] = {
        {[&] { files->open("D:\\missing.txt", OpenMode::Read); }, missing, "File not found"},
        {[&] { files->deleteFile("D:\\missing.txt", false); }, missing, "File not found"},
        {[&] { files->fileSize("D:\\missing.txt"); }, missing, "File not found"},
        {[&] { files->listFolder("D:\\NoFolder"); }, noFolder, "Path not found"},
        {[&] { files->copyFile("C:\\Src\\missing.txt", "D:\\b.txt", true); },
         "C:\\Src\\missing.txt (" + c("Src/missing.txt").string() + ") -> D:\\b.txt (" + d("b.txt").string() +
             ")",
         "File not found"},
    };
    for (const auto& t : cases) {
        try {
            t.call();
            ADD_FAILURE() << "no error for " << t.context;
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.context(), t.context);
            EXPECT_EQ(e.description(), t.description) << t.context;
            EXPECT_EQ(std::string(e.what()), std::string(t.description) + " [" + t.context + "]");
        }
    }
}

// Drive E on another host file system (tmpfs), where the kernel's in-file-system copy and rename
// do not reach: copies fall back to plainer calls and moves become copy and delete.
TEST(OtherHostFileSystem, CopyAndMoveBetweenDrives) {
    std::string tmpl = "/dev/shm/ravenhold-files-XXXXXX";
    if (!fs::is_directory("/dev/shm") || ::mkdtemp(tmpl.data()) == nullptr) {
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    }
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } removeLater{tmpl};
    testing_support::TempMachine machine("[drives]\nE=" + tmpl + "\n");
    platform::MachineConfig config = machine.config();
    platform::Paths paths{config, machine.driveC()};
    auto files = platform::makePosixFileSystem(paths);
    struct stat c {
    }, e{};
    ASSERT_EQ(::stat(machine.driveC().c_str(), &c), 0);
    ASSERT_EQ(::stat(tmpl.c_str(), &e), 0);
    if (c.st_dev == e.st_dev) {
        GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    std::string big(9u << 20, 'b');
    testing_support::writeHostFile(machine.driveC() / "Src/big.bin", big);
    testing_support::writeHostFile(machine.driveC() / "Tree/Sub/a.txt", "a");
    const struct timespec times[2] = {{1228318707, 0}, {1228318707, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (machine.driveC() / "Src/big.bin").c_str(), times, 0), 0);

    files->copyFile("C:\\Src\\big.bin", "E:\\", false);
    EXPECT_EQ(testing_support::readHostFile(fs::path(tmpl) / "big.bin"), big);
    EXPECT_EQ(files->modificationTime("E:\\big.bin"), files->modificationTime("C:\\Src\\big.bin"));

    files->move("C:\\Src\\big.bin", "E:\\Moved.bin");
    files->move("C:\\Tree", "E:\\Tree");
    EXPECT_FALSE(files->fileExists("C:\\Src\\big.bin"));
    EXPECT_FALSE(files->folderExists("C:\\Tree"));
    EXPECT_EQ(testing_support::readHostFile(fs::path(tmpl) / "Moved.bin"), big);
    EXPECT_EQ(files->modificationTime("E:\\Moved.bin"), std::chrono::system_clock::from_time_t(1228318707));
    EXPECT_EQ(testing_support::readHostFile(fs::path(tmpl) / "Tree/Sub/a.txt"), "a");
}

// A copy asked for hashes hands over each finished file with the SHA-256 of what it wrote, under the
// Windows path of the copy, for single files, wildcard sets and folder trees alike; the copies are the
// same as without hashing.
TEST_F(FilesTest, HashingCopiesReportEachFileWithItsDigest) {
    std::string big(3u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7 % 251);
    }
    write(c("Src/big.wav"), big);
    write(c("Src/a.TWD"), "switch a");
    write(c("Src/b.twd"), "");
    write(c("Tree/Sub/one.txt"), "one");
    write(c("Tree/two.txt"), "two");
    write(d("Backup/EXISTING.txt"), "old");

    std::map<std::string, platform::CopiedFile> copied;
    std::uint64_t progressed = 0;
    platform::CopyObserver observer = [&](const platform::CopyProgress& p) { progressed = p.bytesCopied; };
    observer.copied = [&](const platform::CopiedFile& f) { copied[f.destination] = f; };

    files->copyFile("C:\\Src\\big.wav", "D:\\Backup\\", true, observer);
    files->copyFile("C:\\Src\\*.twd", "D:\\Backup", true, observer);
    files->copyFile("C:\\Src\\a.TWD", "D:\\Backup\\existing.txt", true, observer);
    files->copyFolder("C:\\Tree", "D:\\Backup\\Tree", true, observer);

    const std::map<std::string, std::string> expected = {
        {"D:\\Backup\\big.wav", big},
        {"D:\\Backup\\a.TWD", "switch a"},
        {"D:\\Backup\\b.twd", ""},
        {"D:\\Backup\\existing.txt", "switch a"},
        {"D:\\Backup\\Tree\\Sub\\one.txt", "one"},
        {"D:\\Backup\\Tree\\two.txt", "two"},
    };
    ASSERT_EQ(copied.size(), expected.size());
    for (const auto& [path, bytes] : expected) {
        ASSERT_TRUE(copied.contains(path)) << path;
        EXPECT_EQ(copied[path].sha256, platform::sha256(bytes)) << path;
        EXPECT_EQ(copied[path].size, bytes.size()) << path;
    }
    EXPECT_EQ(read(d("Backup/big.wav")), big);
    EXPECT_EQ(read(d("Backup/EXISTING.txt")), "switch a");
    EXPECT_EQ(read(d("Backup/Tree/Sub/one.txt")), "one");
    EXPECT_EQ(progressed, 3 + 3); // the last operation's total: the tree's two files
}

// A tree of many files, more bytes than the hashing thread may fall behind by and a file copied in
// several pieces: the copying thread hands most copies to the hashing thread and hashes the rest
// itself; either way every file is reported once, after the copy, with the digest of its bytes.
TEST_F(FilesTest, HashingTreeCopyReportsEveryFileOnceWithItsDigest) {
    std::map<std::string, std::string> tree; // relative host path -> bytes
    const std::size_t sizes[] = {0, 1, 4095, 4096, (256u << 10) - 1, 256u << 10, (256u << 10) + 1, 3u << 20};
    for (unsigned i = 0; i < 64; ++i) {
        const std::size_t size = i < std::size(sizes) ? sizes[i] : (1u << 20) + i * 4099;
        tree["Tree/" + std::string(i % 3 == 0 ? "Sub/" : "") + "f" + std::to_string(i) + ".bin"] =
            patterned(size, i);
    }
    tree["Tree/huge.bin"] = patterned((20u << 20) + 12345, 99);
    for (const auto& [rel, bytes] : tree) {
        write(c(rel), bytes);
    }

    HashReports reports;
    files->copyFolder("C:\\Tree", "D:\\Copy", false, reports.observer());

    EXPECT_EQ(reports.repeated, 0);
    ASSERT_EQ(reports.files.size(), tree.size());
    for (const auto& [rel, bytes] : tree) {
        std::string windows = "D:\\Copy" + rel.substr(4);
        std::replace(windows.begin(), windows.end(), '/', '\\');
        ASSERT_TRUE(reports.files.contains(windows)) << windows;
        EXPECT_EQ(reports.files[windows].size, bytes.size()) << windows;
        EXPECT_EQ(reports.files[windows].sha256, platform::sha256(bytes)) << windows;
        EXPECT_EQ(read(d("Copy" + rel.substr(4))), bytes) << windows;
    }
}

// A tree copy that stops at a file it may not replace still reports every file it copied before,
// including those whose hashing was still running when it stopped, and none other.
TEST_F(FilesTest, HashingTreeCopyThatStopsReportsTheFilesItFinished) {
    for (unsigned i = 0; i < 24; ++i) {
        write(c("Tree/f" + std::to_string(i) + ".bin"), patterned((1u << 20) + i, i));
    }
    write(d("Copy/f12.bin"), "locked");
    makeReadOnly(d("Copy/f12.bin"));

    HashReports reports;
    EXPECT_EQ(errorOf([&] { files->copyFolder("C:\\Tree", "D:\\Copy", true, reports.observer()); }), 70);

    EXPECT_EQ(read(d("Copy/f12.bin")), "locked");
    std::size_t onDisk = 0;
    for (const std::string& name : names(d("Copy"))) {
        if (name == "f12.bin") {
            continue;
        }
        ++onDisk;
        const std::string windows = "D:\\Copy\\" + name;
        ASSERT_TRUE(reports.files.contains(windows)) << windows;
        EXPECT_EQ(reports.files[windows].sha256, platform::sha256(read(d("Copy/" + name)))) << windows;
    }
    EXPECT_EQ(reports.files.size(), onDisk);
    EXPECT_EQ(reports.repeated, 0);
}

// Two sources whose names differ only in letter case are one file in the destination: the second
// copy replaces the first, whose hash may still be running. The copy on disk is the second source,
// and the report that comes last for it carries its digest.
TEST_F(FilesTest, HashingCopyOntoAFileOfTheSameOperationReportsWhatIsOnDisk) {
    const std::string first = patterned(6u << 20, 1), second = patterned(5u << 20, 2);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(c("Src"));
        fs::remove_all(d("Dst"));
        write(c("Src/take.bin"), first);
        write(c("Src/TAKE.BIN"), second);
        fs::create_directories(d("Dst"));
        std::vector<platform::CopiedFile> order;
        platform::CopyObserver observer;
        observer.copied = [&](const platform::CopiedFile& f) { order.push_back(f); };

        files->copyFile("C:\\Src\\*.bin", "D:\\Dst", true, observer);

        const std::vector<std::string> onDisk = names(d("Dst"));
        ASSERT_EQ(onDisk.size(), 1u);
        const std::string bytes = read(d("Dst/" + onDisk[0]));
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.back().sha256, platform::sha256(bytes));
        EXPECT_EQ(order.back().size, bytes.size());
        EXPECT_TRUE(bytes == first || bytes == second);
    }
}

// A hashing copy that fails reports nothing for the file it could not finish and leaves no part of it.
TEST_F(FilesTest, FailedHashingCopyReportsNothing) {
    write(c("Src/a.txt"), "a");
    write(d("Dst/locked.txt"), "locked");
    makeReadOnly(d("Dst/locked.txt"));
    int reports = 0;
    platform::CopyObserver observer;
    observer.copied = [&](const platform::CopiedFile&) { ++reports; };
    EXPECT_EQ(errorOf([&] { files->copyFile("C:\\Src\\a.txt", "D:\\Dst\\locked.txt", true, observer); }), 70);
    EXPECT_EQ(errorOf([&] { files->copyFile("C:\\Src\\missing.txt", "D:\\Dst\\", true, observer); }), 53);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(read(d("Dst/locked.txt")), "locked");
}

TEST_F(FilesTest, ReplaceFilePutsTheNewFileInTheOldOnesPlace) {
    write(d("Backup/list.new"), "new list");
    write(d("Backup/List.txt"), "old list");
    files->replaceFile("D:\\Backup\\list.new", "D:\\Backup\\List.txt");
    EXPECT_EQ(names(d("Backup")), (std::vector<std::string>{"List.txt"}));
    EXPECT_EQ(read(d("Backup/List.txt")), "new list");

    // Without an old file it is a rename.
    write(d("Backup/other.new"), "other");
    files->replaceFile("D:\\Backup\\other.new", "D:\\Backup\\other.txt");
    EXPECT_EQ(read(d("Backup/other.txt")), "other");

    write(d("Backup/x.new"), "x");
    write(d("Backup/locked.txt"), "locked");
    makeReadOnly(d("Backup/locked.txt"));
    fs::create_directories(d("Backup/Folder"));
    struct Case {
        const char* source;
        const char* destination;
        long error;
    };
    const Case cases[] = {
        {"D:\\Backup\\missing.new", "D:\\Backup\\a.txt", 53},
        {"D:\\NoFolder\\x.new", "D:\\Backup\\a.txt", 76},
        {"D:\\Backup\\x.new", "D:\\Backup\\locked.txt", 70},
        {"D:\\Backup\\x.new", "D:\\Backup\\Folder", 70},
        {"D:\\Backup\\x.new", "D:\\NoFolder\\a.txt", 76},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(errorOf([&] { files->replaceFile(t.source, t.destination); }), t.error)
            << t.source << " -> " << t.destination;
    }
    EXPECT_EQ(read(d("Backup/locked.txt")), "locked");
    EXPECT_EQ(read(d("Backup/x.new")), "x");
}

} // namespace
} // namespace files_test

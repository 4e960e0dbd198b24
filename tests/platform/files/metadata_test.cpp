// Attributes, modification times, sizes, parent folder names, and paths that lead nowhere.

#include "tests/platform/files/files_fixture.h"

namespace files_test {
namespace {

using namespace platform;

TEST_F(FilesTest, ReadOnlyAttributeIsTheOwnerWriteBit) {
    write(c("a.txt"), "a");
    // kAttrNormal is what comes back when no other flag applies, and setting it, as below, gives
    // the write bit back.
    EXPECT_EQ(files->attributes("C:\\A.TXT"), kAttrNormal);
    makeReadOnly(c("a.txt"));
    EXPECT_EQ(files->attributes("C:\\a.txt"), kAttrReadOnly);

    files->setAttributes("C:\\a.txt", kAttrNormal);
    EXPECT_FALSE(readOnly(c("a.txt")));
    files->setAttributes("C:\\a.txt", kAttrReadOnly);
    EXPECT_TRUE(readOnly(c("a.txt")));
    // Other permission bits are left alone.
    EXPECT_EQ(fs::status(c("a.txt")).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

TEST_F(FilesTest, AttributesRoundTrip) {
    write(c("file.txt"), "f");
    fs::create_directories(c("Folder"));
    struct Case {
        const char* path;
        std::uint32_t set;
        std::uint32_t get;
    };
    // The cases run in order on the same two entries, so they also show that a set replaces the
    // old flags: kAttrHidden and kAttrSystem from the first row are gone after the second. The
    // directory flag comes from the entry itself: it does not stick to a file, and kAttrNormal
    // does not take it off a folder.
    const Case cases[] = {
        {"C:\\file.txt", kAttrHidden | kAttrSystem | kAttrArchive, kAttrHidden | kAttrSystem | kAttrArchive},
        {"C:\\file.txt", kAttrReadOnly | kAttrArchive, kAttrReadOnly | kAttrArchive},
        {"C:\\file.txt", kAttrNormal, kAttrNormal},
        {"C:\\file.txt", kAttrDirectory, kAttrNormal}, // not something a file can be given
        {"C:\\Folder", kAttrHidden, kAttrDirectory | kAttrHidden},
        {"C:\\Folder", kAttrNormal, kAttrDirectory},
    };
    for (const auto& t : cases) {
        files->setAttributes(t.path, t.set);
        EXPECT_EQ(files->attributes(t.path), t.get) << t.path << " set " << t.set;
    }
}

// Links are reported as Windows reports symbolic links, by the listing and by attributes() alike, and
// nothing is changed through one; a pipe, which has no Windows counterpart, is not listed.
TEST_F(FilesTest, LinksAreReparsePointsAndNothingIsChangedThroughThem) {
    write(c("Data/file.txt"), "f");
    // Read-only here so that a setAttributes call that followed toFile would show, by giving the
    // write bit back.
    makeReadOnly(c("Data/file.txt"));
    write(c("Data/Folder/inner.txt"), "i");
    fs::create_directories(c("Links"));
    fs::create_symlink(c("Data/file.txt"), c("Links/toFile"));
    fs::create_directory_symlink(c("Data/Folder"), c("Links/toFolder"));
    fs::create_directory_symlink(".", c("Links/toItself"));
    fs::create_symlink("nothing", c("Links/dangling"));
    write(c("Links/plain.txt"), "plain");
    ASSERT_EQ(::mkfifo(c("Links/pipe").c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::uint32_t attributes;
        bool isFolder;
    };
    // The reparse flag depends on the link alone, the directory flag on what it leads to, so
    // dangling has only the first. The pipe has no row, and the size check below fails if it is
    // listed.
    const Case cases[] = {
        {"toFile", kAttrReparsePoint, false},
        {"toFolder", kAttrReparsePoint | kAttrDirectory, true},
        {"toItself", kAttrReparsePoint | kAttrDirectory, true},
        {"dangling", kAttrReparsePoint, false},
        {"plain.txt", kAttrNormal, false},
    };
    std::vector<FolderEntry> entries = files->listFolder("C:\\Links");
    ASSERT_EQ(entries.size(), std::size(cases));
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const auto e =
            std::find_if(entries.begin(), entries.end(), [&](const auto& x) { return x.name == t.name; });
        ASSERT_NE(e, entries.end());
        EXPECT_EQ(e->attributes, t.attributes);
        EXPECT_EQ(e->isFolder, t.isFolder);
        const std::string path = std::string("C:\\Links\\") + t.name;
        EXPECT_EQ(files->attributes(path), t.attributes);
        if ((t.attributes & kAttrReparsePoint) != 0) {
            // A link has no size of its own here: lstat would give the length of the target text,
            // and following toFile would give 1.
            EXPECT_EQ(e->size, 0u);
            EXPECT_EQ(errorOf([&] { files->setAttributes(path, kAttrNormal); }), 70);
            // Followed through toFolder, this call would take the write bit from Data/Folder,
            // which is checked after the loop.
            EXPECT_EQ(errorOf([&] { files->setAttributes(path, kAttrReadOnly | kAttrHidden); }), 70);
        }
    }
    EXPECT_TRUE(readOnly(c("Data/file.txt")));
    EXPECT_FALSE(readOnly(c("Data/Folder")));
    // A link on the way to the last component is followed, as everywhere.
    EXPECT_EQ(files->attributes("C:\\Links\\toFolder\\inner.txt"), kAttrNormal);
}

TEST_F(FilesTest, ModificationTimeAndSize) {
    write(c("Logs/old.TXT"), "1234567");
    setMtime(c("Logs/old.TXT"), 1228318707);
    // setMtime writes whole seconds with no fraction, so the times can be compared for exact
    // equality.
    EXPECT_EQ(files->modificationTime("C:\\logs\\OLD.txt"),
              std::chrono::system_clock::from_time_t(1228318707));
    EXPECT_EQ(files->fileSize("C:\\Logs\\old.txt"), 7u);
}

TEST_F(FilesTest, MissingEntriesAre53) {
    fs::create_directories(c("Folder"));
    // A missing parent folder gives 53 here, just like a missing file, whereas createFolder and
    // copyFolder give 76 for it.
    const char* missing[] = {"C:\\missing.txt", "C:\\NoFolder\\missing.txt"};
    for (const char* p : missing) {
        EXPECT_EQ(errorOf([&] { files->attributes(p); }), 53) << p;
        EXPECT_EQ(errorOf([&] { files->setAttributes(p, kAttrReadOnly); }), 53) << p;
        EXPECT_EQ(errorOf([&] { files->modificationTime(p); }), 53) << p;
        EXPECT_EQ(errorOf([&] { files->fileSize(p); }), 53) << p;
    }
    EXPECT_EQ(errorOf([&] { files->fileSize("C:\\Folder"); }), 53);
}

TEST_F(FilesTest, AnUnmappedDriveIsPathNotFoundEverywhere) {
    // The drive is what fails, so calls that give 53 for a missing entry on a mapped drive, such
    // as attributes, give 76 here, and neither force nor overwrite changes that. An unmapped
    // server share counts the same.
    const std::function<void()> calls[] = {
        [&] { files->copyFile("Q:\\a.txt", "C:\\", true); },
        [&] { files->deleteFile("Q:\\a.txt", true); },
        [&] { files->createFolder("Q:\\New"); },
        [&] { files->deleteFolder("Q:\\Old", true); },
        [&] { files->copyFolder("Q:\\Old", "C:\\Copy", true); },
        [&] { files->listFolder("Q:\\"); },
        [&] { files->attributes("Q:\\a.txt"); },
        [&] { files->open("Q:\\a.txt", OpenMode::Read); },
        [&] { files->move("Q:\\a.txt", "C:\\a.txt"); },
        [&] { files->readAll("\\\\server\\unmapped\\a.txt"); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_EQ(errorOf(calls[i]), 76) << "call " << i;
    }
}

// The event-monitoring database folder is found by taking the parent folder twice.
TEST(ParentFolderName, TakenTwice) {
    struct Case {
        const char* path;
        const char* twice;
    };
    const Case cases[] = {
        {"%Brayfield%\\A\\B\\file.exe", "%Brayfield%\\A"},
        {"D:\\A\\B\\file.exe", "D:\\A"},
        {"D:\\A\\file.exe", "D:\\"},
        {"D:\\file.exe", ""},
        {"file.exe", ""},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(Paths::parentFolderName(Paths::parentFolderName(t.path)), t.twice) << t.path;
    }
}

} // namespace
} // namespace files_test

// Folders: create, delete (forced and not), recursive copy (names, merge, overwrite, metadata,
// links), listing.

#include "tests/platform/files/files_fixture.h"

namespace files_test {
namespace {

// A name already taken gives 58 whether a folder or a file holds it, and the match ignores case. A
// missing parent gives 76 because only the last component is made, and an unmapped drive gives the
// same 76.
TEST_F(FilesTest, CreateFolder) {
    write(c("file.txt"), "f");
    files->createFolder("C:\\New");
    EXPECT_TRUE(fs::is_directory(c("New")));
    struct Case {
        const char* path;
        long error;
    };
    const Case cases[] = {
        {"C:\\NEW", 58},
        {"C:\\File.txt", 58},
        {"C:\\Missing\\Child", 76},
        {"Q:\\New", 76},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(errorOf([&] { files->createFolder(t.path); }), t.error) << t.path;
    }
}

TEST_F(FilesTest, DeleteFolderRemovesEverythingInside) {
    write(c("Old/a.txt"), "a");
    write(c("Old/Sub/Deeper/b.txt"), "b");
    fs::create_directories(c("Old/Empty"));
    files->deleteFolder("c:\\old", false);
    EXPECT_FALSE(fs::exists(c("Old")));
    EXPECT_EQ(errorOf([&] { files->deleteFolder("C:\\Old", true); }), 76);
    write(c("file.txt"), "f");
    EXPECT_EQ(errorOf([&] { files->deleteFolder("C:\\file.txt", true); }), 76);
    EXPECT_EQ(errorOf([&] { files->deleteFolder("Q:\\Old", true); }), 76);
    // A drive's root is never deleted.
    EXPECT_EQ(errorOf([&] { files->deleteFolder("C:\\", true); }), 70);
    EXPECT_EQ(read(c("file.txt")), "f");
}

TEST_F(FilesTest, DeleteFolderWithReadOnlyContents) {
    struct Case {
        const char* readOnly; // inside the folder
        bool force;
        long error;
    };
    const Case cases[] = {
        {"Sub/locked.txt", false, 70},
        {"Sub/locked.txt", true, 0},
        {"Sub", false, 70}, // a read-only folder
        {"Sub", true, 0},
    };
    for (const auto& t : cases) {
        write(d("DefaultConfig/Sub/locked.txt"), "l");
        write(d("DefaultConfig/plain.txt"), "p");
        makeReadOnly(d("DefaultConfig") / t.readOnly);
        EXPECT_EQ(errorOf([&] { files->deleteFolder("D:\\DefaultConfig", t.force); }), t.error) << t.readOnly;
        EXPECT_EQ(fs::exists(d("DefaultConfig")), t.error != 0) << t.readOnly;
        if (t.error != 0) {
            // Without force the read-only entry stays.
            EXPECT_TRUE(fs::exists(d("DefaultConfig") / t.readOnly));
            // With the bit restored the unforced delete goes through, which clears the drive for
            // the next case; a leftover read-only locked.txt could make its write fail.
            fs::permissions(d("DefaultConfig") / t.readOnly, fs::perms::owner_write, fs::perm_options::add);
            files->deleteFolder("D:\\DefaultConfig", false);
        }
    }
}

TEST_F(FilesTest, DeleteFolderDoesNotFollowLinksOutOfTheTree) {
    write(c("Precious/keep.txt"), "k");
    write(d("Old/a.txt"), "a");
    // One link sits inside the deleted tree and the other is itself the path to delete. Both links
    // have to go and their target stay, so a link must be recognised before a folder is entered.
    fs::create_directory_symlink(c("Precious"), d("Old/link"));
    fs::create_directory_symlink(c("Precious"), d("LinkedFolder"));

    files->deleteFolder("D:\\Old", false);
    files->deleteFolder("D:\\LinkedFolder", false);

    EXPECT_FALSE(fs::exists(d("Old")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(d("LinkedFolder"))));
    EXPECT_EQ(read(c("Precious/keep.txt")), "k");
}

TEST_F(FilesTest, DeleteFolderWithWildcard) {
    fs::create_directories(c("Work/Temp1/x"));
    fs::create_directories(c("Work/temp2"));
    fs::create_directories(c("Work/Keep"));
    write(c("Work/Temp3"), "a file, not a folder");
    files->deleteFolder("C:\\Work\\Temp*", false);
    EXPECT_EQ(names(c("Work")), (std::vector<std::string>{"Keep", "Temp3"}));
    // Temp3 still matches the pattern by name, but it is a file. With no folder left to match, the
    // call gives 76 instead of doing nothing.
    EXPECT_EQ(errorOf([&] { files->deleteFolder("C:\\Work\\Temp*", false); }), 76);
}

// Builds the source tree the copy tests share: a writable file, a read-only file one level down
// and an empty folder. The fixed past times make a copy stamped with the current time show up.
class CopyFolderTest : public FilesTest {
protected:
    void SetUp() override {
        write(c("Srv/Stream Files/greeting.wav"), "hello");
        write(c("Srv/Stream Files/Sub/name.wav"), "name");
        setMtime(c("Srv/Stream Files/greeting.wav"), 1228318707);
        setMtime(c("Srv/Stream Files/Sub/name.wav"), 1228318000);
        makeReadOnly(c("Srv/Stream Files/Sub/name.wav"));
        fs::create_directories(c("Srv/Stream Files/Empty"));
        // The time of Sub is set last because creating name.wav in it updates the folder's own
        // modification time.
        setMtime(c("Srv/Stream Files/Sub"), 1228000000);
    }
};

TEST_F(CopyFolderTest, ToNewNameOrIntoFolder) {
    fs::create_directories(d("Backup"));
    // Without a trailing separator the destination is the new folder's name; with one, as in the
    // next call, it is the folder to copy into. That second copy is named Stream Files as on disk,
    // not as typed.
    files->copyFolder("C:\\Srv\\Stream Files", "D:\\Backup\\Greetings", false);
    files->copyFolder("C:\\srv\\stream files", "D:\\Backup\\", false);

    EXPECT_EQ(names(d("Backup")), (std::vector<std::string>{"Greetings", "Stream Files"}));
    for (const char* copy : {"Backup/Greetings", "Backup/Stream Files"}) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(names(d(copy)), (std::vector<std::string>{"Empty", "Sub", "greeting.wav"}));
        EXPECT_EQ(read(d(copy) / "greeting.wav"), "hello");
        EXPECT_EQ(read(d(copy) / "Sub/name.wav"), "name");
        // Times and the read-only attribute travel with the files (and with the folders made).
        EXPECT_EQ(mtime(d(copy) / "greeting.wav"), 1228318707);
        EXPECT_EQ(mtime(d(copy) / "Sub/name.wav"), 1228318000);
        // A folder's time has to be applied after its contents are written, since creating
        // name.wav in the new Sub would move it to the present.
        EXPECT_EQ(mtime(d(copy) / "Sub"), 1228000000);
        EXPECT_TRUE(readOnly(d(copy) / "Sub/name.wav"));
        EXPECT_FALSE(readOnly(d(copy) / "greeting.wav"));
    }
}

TEST_F(CopyFolderTest, MergesIntoAnExistingFolderWithoutRegardToCase) {
    write(d("Backup/STREAM FILES/GREETING.WAV"), "old");
    write(d("Backup/STREAM FILES/other.wav"), "other");
    write(d("Backup/STREAM FILES/sub/extra.wav"), "extra");

    EXPECT_EQ(errorOf([&] { files->copyFolder("C:\\Srv\\Stream Files", "D:\\Backup\\", false); }), 58);
    EXPECT_EQ(read(d("Backup/STREAM FILES/GREETING.WAV")), "old");
    // Whether that copy got as far as Sub before it stopped depends on the order in which the host
    // lists the folder; a read-only name.wav it left there would make the next copy stop with 70.
    fs::remove(d("Backup/STREAM FILES/sub/name.wav"));

    files->copyFolder("C:\\Srv\\Stream Files", "D:\\Backup\\", true);
    EXPECT_EQ(names(d("Backup")), std::vector<std::string>{"STREAM FILES"});
    // The merge keeps the spelling already on disk for GREETING.WAV and sub, adds the missing
    // Empty, and leaves other.wav, which has no counterpart in the source.
    EXPECT_EQ(names(d("Backup/STREAM FILES")),
              (std::vector<std::string>{"Empty", "GREETING.WAV", "other.wav", "sub"}));
    EXPECT_EQ(names(d("Backup/STREAM FILES/sub")), (std::vector<std::string>{"extra.wav", "name.wav"}));
    EXPECT_EQ(read(d("Backup/STREAM FILES/GREETING.WAV")), "hello");
    EXPECT_EQ(read(d("Backup/STREAM FILES/other.wav")), "other");
}

TEST_F(CopyFolderTest, ReadOnlyFileInTheDestinationStopsTheCopy) {
    write(d("Copy/Sub/name.wav"), "old");
    makeReadOnly(d("Copy/Sub/name.wav"));
    // Overwrite is on, yet a read-only file is still not replaced. Copy already exists and is
    // merged into directly, even without a trailing separator, rather than getting a Stream Files
    // folder inside it.
    EXPECT_EQ(errorOf([&] { files->copyFolder("C:\\Srv\\Stream Files", "D:\\Copy", true); }), 70);
    EXPECT_EQ(read(d("Copy/Sub/name.wav")), "old");
}

TEST_F(CopyFolderTest, Errors) {
    write(d("file.txt"), "f");
    struct Case {
        const char* source;
        const char* destination;
        long error;
    };
    // Overwrite is on in every case, so the 58 for File.txt shows that a folder does not replace a
    // file even then. The two cases with 70 cover a destination below the source and the source
    // itself spelled in another case.
    const Case cases[] = {
        {"C:\\Srv\\Missing", "D:\\Copy", 76},
        {"C:\\Srv\\Stream Files\\greeting.wav", "D:\\Copy", 76}, // a file is not a folder
        {"C:\\Srv\\Stream Files", "D:\\NoFolder\\Copy", 76},
        {"C:\\Srv\\Stream Files", "D:\\NoFolder\\", 76},
        {"C:\\Srv\\Stream Files", "D:\\File.txt", 58},
        {"C:\\Srv\\Stream Files", "C:\\Srv\\Stream Files\\Sub\\Copy", 70}, // into itself
        {"C:\\Srv\\Stream Files", "C:\\SRV\\stream files", 70},
        {"C:\\Srv\\Nothing*", "D:\\", 76},
        {"Q:\\Srv", "D:\\Copy", 76},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(errorOf([&] { files->copyFolder(t.source, t.destination, true); }), t.error)
            << t.source << " -> " << t.destination;
    }
    EXPECT_FALSE(fs::exists(c("Srv/Stream Files/Sub/Copy")));
}

TEST_F(CopyFolderTest, WildcardCopiesMatchingFoldersIntoTheDestination) {
    write(c("Srv/Stream Files.txt"), "a file is not copied by a folder copy");
    fs::create_directories(d("Backup"));
    // A wildcard makes the destination a container even without a trailing separator: the match
    // lands in D:\Backup\Stream Files instead of being merged into Backup.
    files->copyFolder("C:\\Srv\\Stream*", "D:\\Backup", false);
    EXPECT_EQ(names(d("Backup")), std::vector<std::string>{"Stream Files"});
    EXPECT_EQ(read(d("Backup/Stream Files/Sub/name.wav")), "name");
}

TEST_F(CopyFolderTest, LinksAreCopiedAsLinksNeverFollowed) {
    write(c("Outside/big.dat"), "outside data");
    fs::create_directory_symlink(c("Outside"), c("Srv/Stream Files/linked"));
    fs::create_symlink("greeting.wav", c("Srv/Stream Files/alias.wav"));

    files->copyFolder("C:\\Srv\\Stream Files", "D:\\Copy", false);

    EXPECT_TRUE(fs::is_symlink(d("Copy/linked")));
    // The link text is carried over unchanged. The absolute link therefore still leads to drive C,
    // while the relative alias.wav now leads to the greeting.wav beside it in the copy.
    EXPECT_EQ(fs::read_symlink(d("Copy/linked")), c("Outside"));
    EXPECT_EQ(fs::read_symlink(d("Copy/alias.wav")), "greeting.wav");
}

// Asked to, a copy takes the links that lead inside the copied folder as what they lead to, enters no
// folder twice on one path, and leaves every other link out, named to the observer, unread.
TEST_F(CopyFolderTest, LinksInsideTheTreeAreCopiedAsWhatTheyLeadToAndOthersNamed) {
    write(c("Outside/big.dat"), "outside data");
    const fs::path tree = c("Srv/Stream Files");
    fs::create_symlink("greeting.wav", tree / "alias.wav");
    fs::create_symlink("../greeting.wav", tree / "Sub/up-alias.wav");
    fs::create_directory_symlink("Sub", tree / "SubAgain");
    fs::create_symlink(c("Outside/big.dat"), tree / "big.dat");
    fs::create_directory_symlink(c("Outside"), tree / "linked");
    fs::create_symlink("nothing.wav", tree / "dangling.wav");
    // loop leads to the copied folder itself, and Sub/parent leads back to it from below.
    // Following them without remembering the folders on the current path would go round in
    // circles.
    fs::create_directory_symlink(".", tree / "loop");
    fs::create_directory_symlink("..", tree / "Sub/parent");
    // Opening a pipe for reading blocks until a writer appears, so a copy that read it, directly
    // or through to-pipe, would hang the test.
    ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", tree / "to-pipe");

    HashReports hashes;
    platform::CopyObserver observer = hashes.observer();
    observer.resolveLinksInside = true;
    std::map<std::string, std::string> skipped;
    observer.skippedLink = [&](const std::string& link, const std::string& target) {
        skipped[link] = target;
    };
    files->copyFolder("C:\\Srv\\Stream Files", "D:\\Copy", false, observer);

    // The key is the link's Windows path and the value its stored text. loop, Sub\parent and
    // to-pipe are not in the map: they lead inside the tree and are left out of the copy without
    // being reported.
    EXPECT_EQ(skipped, (std::map<std::string, std::string>{
                           {"C:\\Srv\\Stream Files\\big.dat", c("Outside/big.dat").string()},
                           {"C:\\Srv\\Stream Files\\linked", c("Outside").string()},
                           {"C:\\Srv\\Stream Files\\dangling.wav", "nothing.wav"},
                       }));
    EXPECT_EQ(names(d("Copy")),
              (std::vector<std::string>{"Empty", "Sub", "SubAgain", "alias.wav", "greeting.wav"}));
    EXPECT_EQ(names(d("Copy/Sub")), (std::vector<std::string>{"name.wav", "up-alias.wav"}));
    // SubAgain leads to Sub but is not nested in it, so it is copied in full; only a folder
    // already entered on the same path is refused.
    EXPECT_EQ(names(d("Copy/SubAgain")), (std::vector<std::string>{"name.wav", "up-alias.wav"}));
    for (const char* copy : {"alias.wav", "Sub/up-alias.wav", "SubAgain/up-alias.wav"}) {
        SCOPED_TRACE(copy);
        EXPECT_FALSE(fs::is_symlink(d("Copy") / copy));
        EXPECT_EQ(read(d("Copy") / copy), "hello");
        std::string reported = std::string("D:\\Copy\\") + copy;
        std::replace(reported.begin(), reported.end(), '/', '\\');
        ASSERT_TRUE(hashes.files.contains(reported));
        EXPECT_EQ(hashes.files[reported].sha256, platform::sha256("hello"));
    }
    EXPECT_EQ(read(d("Copy/SubAgain/name.wav")), "name");
    // greeting.wav and alias.wav make two, and name.wav and up-alias.wav under both Sub and
    // SubAgain make four more.
    EXPECT_EQ(hashes.files.size(), 6u);
    EXPECT_EQ(hashes.repeated, 0);
}

TEST_F(CopyFolderTest, ReportsEachFile) {
    std::vector<std::string> seen;
    files->copyFolder("C:\\Srv\\Stream Files", "D:\\Copy", false,
                      [&](const platform::CopyProgress& p) { seen.push_back(p.currentFile); });
    // The host lists folders in no fixed order. Each small file gives one report, under its source
    // path, and the empty folder gives none.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"C:\\Srv\\Stream Files\\Sub\\name.wav",
                                              "C:\\Srv\\Stream Files\\greeting.wav"}));
}

TEST_F(FilesTest, ListFolder) {
    write(c("List/File.TXT"), "12345");
    fs::create_directories(c("List/Folder"));
    setMtime(c("List/File.TXT"), 1228318707);
    auto entries = files->listFolder("C:\\LIST");
    // The order of the listing is not relied on. By name File.TXT comes before Folder, as i sorts
    // before o.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "File.TXT");
    EXPECT_FALSE(entries[0].isFolder);
    EXPECT_EQ(entries[0].size, 5u);
    EXPECT_EQ(entries[0].modified, std::chrono::system_clock::from_time_t(1228318707));
    EXPECT_EQ(entries[1].name, "Folder");
    EXPECT_TRUE(entries[1].isFolder);
    EXPECT_EQ(entries[1].attributes, platform::kAttrDirectory);
    EXPECT_EQ(errorOf([&] { files->listFolder("C:\\Missing"); }), 76);
    EXPECT_EQ(errorOf([&] { files->listFolder("C:\\List\\File.txt"); }), 76);
}

} // namespace
} // namespace files_test

// What the layer writes into a folder that others may write too: a link, FIFO or dangling link
// planted under the name it writes is replaced, never written through nor waited on; and what it
// creates is for its owner alone.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>

#include "tests/platform/files/files_fixture.h"

namespace files_test {
namespace {

using platform::OpenMode;

// What was planted in the place of the entry the call writes.
enum class Planted { LinkToFile, LinkToFolder, Fifo, DanglingLink };

// The text goes into the trace line that names a failing round. There is no default case, so a
// compiler that warns about unhandled enumerators points here when a kind is added; the empty
// string after the switch is reached only by a value outside the enum.
const char* nameOf(Planted p) {
    switch (p) {
    case Planted::LinkToFile:
        return "a link to a file outside";
    case Planted::LinkToFolder:
        return "a link to a folder outside";
    case Planted::Fifo:
        return "a FIFO";
    case Planted::DanglingLink:
        return "a dangling link";
    }
    return "";
}

// Type and permission bits of the entry itself. lstat does not follow a link, so a link left in
// place shows as a link even when it leads to a regular file. If the entry is missing, the check
// fails and the zeroed struct yields 0, which is neither a regular file nor a folder.
mode_t modeOf(const fs::path& host) {
    struct stat st {};
    EXPECT_EQ(::lstat(host.c_str(), &st), 0) << host;
    return st.st_mode;
}

// Stops the whole test program should a call wait on a FIFO for ever.
class Watchdog {
public:
    // An open of a FIFO with nobody at its other end can block without limit. SIGALRM ends the
    // process by default, so one such wait cannot hang the run. The 60 seconds cover the whole
    // life of the object, not each call made under it.
    Watchdog() { ::alarm(60); }
    // Cancels the pending alarm, which would otherwise end the program in the middle of a later
    // test.
    ~Watchdog() { ::alarm(0); }
};

// Every source holds "new" and the files outside hold other texts, so what a file contains tells
// whether a call replaced the entry or wrote through it. "Backup/Stream Files" exists from the
// start so that an entry can be planted inside it.
class PlantedEntryTest : public FilesTest {
protected:
    PlantedEntryTest() {
        write(c("Outside/secret.txt"), "outside file");
        write(c("OutsideFolder/kept.txt"), "outside folder");
        write(c("Src/Routing.rul"), "new");
        write(c("Src/Stream Files/greeting.wav"), "new");
        write(c("Src/Stream Files/Sub/name.wav"), "new");
        write(c("Staged.new"), "new");
        fs::create_directories(d("Backup/Stream Files"));
    }

    // Nothing may exist at the path yet, but its parent folder must. The assertion for the FIFO
    // leaves only this function when it fails; the calling test goes on.
    void plant(Planted kind, const fs::path& at) {
        switch (kind) {
        case Planted::LinkToFile:
            fs::create_symlink(c("Outside/secret.txt"), at);
            break;
        case Planted::LinkToFolder:
            fs::create_directory_symlink(c("OutsideFolder"), at);
            break;
        case Planted::Fifo:
            ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0) << at;
            break;
        case Planted::DanglingLink:
            // The target does not exist. A call that wrote through this link would create it, and
            // the list of names in Outside would then show a second file.
            fs::create_symlink(c("Outside/created-through-link.txt"), at);
            break;
        }
    }

    // The contents show an overwrite or an append through a link; the lists of names show a file
    // created through a dangling link or dropped into a linked folder.
    void expectOutsideUntouched() {
        EXPECT_EQ(read(c("Outside/secret.txt")), "outside file");
        EXPECT_EQ(names(c("Outside")), std::vector<std::string>{"secret.txt"});
        EXPECT_EQ(names(c("OutsideFolder")), std::vector<std::string>{"kept.txt"});
        EXPECT_EQ(read(c("OutsideFolder/kept.txt")), "outside folder");
    }
};

// The two paths differ where a folder's place is taken: with the entry planted at "Stream
// Files/Sub", the file to look for is "Stream Files/Sub/name.wav".
struct WriteCall {
    const char* name;
    const char* planted;                             // where the entry is planted, below D:\Backup
    const char* written;                             // the regular file expected afterwards, below D:\Backup
    std::function<void(platform::FileSystem&)> call; // writes "new" there
};

const std::vector<WriteCall>& writeCalls() {
    static const std::vector<WriteCall> calls = {
        {"open for Write", "Routing.rul", "Routing.rul",
         [](platform::FileSystem& f) {
             auto file = f.open("D:\\Backup\\Routing.rul", OpenMode::Write);
             file->write("new");
             file->close();
         }},
        {"open for Append", "Routing.rul", "Routing.rul",
         [](platform::FileSystem& f) {
             // Appending must start from an empty file here. Had the link's target been carried
             // over, the result would be "outside filenew" and not "new".
             auto file = f.open("D:\\Backup\\Routing.rul", OpenMode::Append);
             file->write("new");
             file->close();
         }},
        {"writeAll", "Routing.rul", "Routing.rul",
         [](platform::FileSystem& f) { f.writeAll("D:\\Backup\\Routing.rul", "new"); }},
        {"copyFile", "Routing.rul", "Routing.rul",
         [](platform::FileSystem& f) {
             f.copyFile("C:\\Src\\Routing.rul", "D:\\Backup\\Routing.rul", true);
         }},
        {"copyFile hashing", "Routing.rul", "Routing.rul",
         [](platform::FileSystem& f) {
             HashReports reports;
             // The destination ends in a backslash and so names the folder; the file keeps its own
             // name in it, which is where the entry was planted.
             f.copyFile("C:\\Src\\Routing.rul", "D:\\Backup\\", true, reports.observer());
             EXPECT_EQ(reports.files.size(), 1u);
         }},
        {"copyFolder merging a file", "Stream Files/greeting.wav", "Stream Files/greeting.wav",
         [](platform::FileSystem& f) { f.copyFolder("C:\\Src\\Stream Files", "D:\\Backup\\", true); }},
        {"copyFolder merging a sub-folder", "Stream Files/Sub", "Stream Files/Sub/name.wav",
         [](platform::FileSystem& f) { f.copyFolder("C:\\Src\\Stream Files", "D:\\Backup\\", true); }},
        {"copyFolder hashing into its own place", "Copy", "Copy/Sub/name.wav",
         [](platform::FileSystem& f) {
             HashReports reports;
             // Overwrite is false, yet the call must succeed with an entry planted at the very
             // place of the new folder. The two reports are for greeting.wav and Sub/name.wav.
             f.copyFolder("C:\\Src\\Stream Files", "D:\\Backup\\Copy", false, reports.observer());
             EXPECT_EQ(reports.files.size(), 2u);
         }},
        {"replaceFile", "Routing.rul", "Routing.rul",
         [](platform::FileSystem& f) { f.replaceFile("C:\\Staged.new", "D:\\Backup\\Routing.rul"); }},
    };
    return calls;
}

// Runs each write call against each kind of planted entry: nine calls by four kinds, 36 rounds,
// all under one watchdog.
TEST_F(PlantedEntryTest, IsReplacedNeverWrittenThroughNorWaitedOn) {
    const Watchdog watchdog;
    for (const WriteCall& call : writeCalls()) {
        for (Planted kind :
             {Planted::LinkToFile, Planted::LinkToFolder, Planted::Fifo, Planted::DanglingLink}) {
            SCOPED_TRACE(std::string(call.name) + " over " + nameOf(kind));
            // remove_all deletes a link and not what it leads to, so clearing the last round
            // cannot itself harm the files outside.
            fs::remove_all(d("Backup"));
            fs::create_directories(d("Backup/Stream Files"));
            // Written anew for each round, so that replaceFile finds its source whatever an
            // earlier round did with it.
            write(c("Staged.new"), "new");
            plant(kind, d("Backup") / call.planted);

            EXPECT_EQ(errorOf([&] { call.call(*files); }), 0);

            const fs::path written = d("Backup") / call.written;
            EXPECT_TRUE(S_ISREG(modeOf(written)));
            EXPECT_EQ(read(written), "new");
            // For the calls that copy a folder tree, the parent can be the planted place itself. A
            // link to a folder left there would still let the file be found, but lstat shows it as
            // a link and the check fails.
            EXPECT_TRUE(S_ISDIR(modeOf(written.parent_path())));
            expectOutsideUntouched();
        }
    }
}

// The counterpart to the overwriting calls: the refusal has to come before anything is removed, so
// the link must still be there afterwards.
TEST_F(PlantedEntryTest, WithoutOverwriteIsRefusedAndLeftAlone) {
    plant(Planted::LinkToFile, d("Backup/Routing.rul"));
    EXPECT_EQ(errorOf([&] { files->copyFile("C:\\Src\\Routing.rul", "D:\\Backup\\Routing.rul", false); }),
              58);
    EXPECT_TRUE(fs::is_symlink(d("Backup/Routing.rul")));
    expectOutsideUntouched();
}

TEST_F(PlantedEntryTest, SettingAttributesOfALinkLeavesWhatItLeadsTo) {
    plant(Planted::LinkToFile, d("Backup/Routing.rul"));
    const mode_t before = modeOf(c("Outside/secret.txt"));

    EXPECT_EQ(errorOf([&] { files->setAttributes("D:\\Backup\\Routing.rul", platform::kAttrReadOnly); }), 70);
    EXPECT_EQ(errorOf([&] { files->setAttributes("D:\\Backup\\Routing.rul", platform::kAttrHidden); }), 70);

    // chmod follows links, so a read-only attribute set through the link would show in the mode of
    // the file outside. The attributes are compared as well, for a change that the mode does not
    // show.
    EXPECT_EQ(modeOf(c("Outside/secret.txt")), before);
    EXPECT_EQ(files->attributes("C:\\Outside\\secret.txt"), platform::kAttrNormal);
}

// Whatever the source or an earlier file allowed, what the layer writes is for its owner alone; the
// read-only attribute (the owner-write bit) is still carried.
TEST_F(FilesTest, WhatTheLayerWritesIsOwnerOnly) {
    write(c("Src/open.txt"), "o");
    write(c("Src/locked.txt"), "l");
    write(c("Src/Tree/Sub/a.wav"), "a");
    fs::permissions(c("Src/open.txt"), fs::perms::all);
    fs::permissions(c("Src/locked.txt"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(c("Src/Tree"), fs::perms::all);
    fs::permissions(c("Src/Tree/Sub"), fs::perms::all);
    write(d("Old.txt"), "readable by all");
    fs::permissions(d("Old.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);

    files->copyFile("C:\\Src\\open.txt", "D:\\", false);
    files->copyFile("C:\\Src\\locked.txt", "D:\\", false);
    files->copyFolder("C:\\Src\\Tree", "D:\\", false);
    files->createFolder("D:\\New");
    files->writeAll("D:\\New\\written.txt", "w");
    files->writeAll("D:\\Old.txt", "rewritten");
    files->open("D:\\New\\appended.txt", OpenMode::Append)->write("x");

    struct Case {
        const char* path;
        mode_t mode;
    };
    // Group and others lose everything while the owner's bits stay: 0777 becomes 0700 and 0444
    // becomes 0400. Old.txt starts as 0644 and must be 0600 once rewritten, so an existing file's
    // wider mode is not kept.
    const Case cases[] = {
        {"open.txt", 0700},        {"locked.txt", 0400},       {"Tree", 0700},
        {"Tree/Sub", 0700},        {"Tree/Sub/a.wav", 0600},   {"New", 0700},
        {"New/written.txt", 0600}, {"New/appended.txt", 0600}, {"Old.txt", 0600},
    };
    // The mask drops the file type and keeps the permissions with the setuid, setgid and sticky
    // bits, so one of those left set fails too.
    for (const Case& t : cases) {
        EXPECT_EQ(modeOf(d(t.path)) & 07777, t.mode) << t.path;
    }
}

} // namespace
} // namespace files_test

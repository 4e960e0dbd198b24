// The hive as a file: its text, damaged hives, crashes during a save, and several processes.

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/core/error.h"
#include "platform/registry/registry.h"
#include "tests/platform/registry/registry_test_support.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::Error;
using platform::Registry;
using platform::RegValue;
using testing_support::readHostFile;
using testing_support::writeHostFile;

constexpr std::string_view kSmallHive = "Windows Registry Editor Version 5.00\r\n"
                                        "\r\n"
                                        "[HKEY_LOCAL_MACHINE]\r\n"
                                        "\r\n"
                                        "[HKEY_LOCAL_MACHINE\\Software]\r\n"
                                        "\r\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\Tarnwick]\r\n"
                                        "\"Root Path\"=\"C:\\\\Srv\\\\\"\r\n"
                                        "\"Count\"=dword:00000005\r\n"
                                        "\r\n";

// Every test gets its own machine directory and so starts without a hive. The tests look at the
// hive from two sides: through Registry calls, and as raw bytes on disk.
class HiveFile : public testing::Test {
protected:
    // Each call builds a separate instance on the same path. What one instance saved can therefore
    // be checked through another that shares no memory with it. The hooks let a test step into a
    // save just before the old hive is replaced.
    std::unique_ptr<Registry> open(platform::HiveHooks hooks = {}) const {
        return platform::makeHiveRegistry(file_, 1252, std::move(hooks));
    }
    void writeSmallHive() const {
        auto r = open();
        // The key has to come first, because setting a value in a missing key raises an error.
        // Software is created along with it as the parent.
        r->createKey("Software\\Tarnwick");
        r->setValue("Software\\Tarnwick", RegValue::string("Root Path", "C:\\Srv\\"));
        r->setValue("Software\\Tarnwick", RegValue::dword("Count", 5));
    }
    // Runs `body` in a child process; its exit status as waitpid() gives it.
    static int inChild(const std::function<int()>& body) {
        pid_t pid = fork();
        if (pid == 0) {
            // The code starts as a failure, so a body that throws ends the child with 1. Only a
            // body that returns can report success.
            int code = 1;
            try {
                code = body();
            } catch (...) {
            }
            // _exit() skips destructors and exit handlers. The child must end here, or it would go
            // on as a second copy of the test program with the parent's fixture in its hands.
            _exit(code);
        }
        // The status is the raw word from waitpid(), so callers must take it apart with WIFEXITED,
        // WEXITSTATUS or WIFSIGNALED. A failed EXPECT inside the child does not reach the parent;
        // only this status does.
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    // An inode belongs to the file and not to its path. Renaming another file over the path
    // changes the number, while writing into the existing file keeps it.
    ino_t ino() const {
        struct stat st {};
        ::stat(file_.c_str(), &st);
        return st.st_ino;
    }

    // Must stay declared before file_, whose initialiser reads machine_.config(); members are
    // initialised in order of declaration.
    testing_support::TempMachine machine_;
    fs::path file_ = platform::hiveFile(machine_.config());
};

TEST_F(HiveFile, LivesInTheMachineDirectory) {
    EXPECT_EQ(file_, machine_.dir() / "registry" / "HKEY_LOCAL_MACHINE.reg");
    // This overload takes the configuration instead of a path, so the test shows that it ends at
    // the same place as hiveFile().
    auto r = platform::makeHiveRegistry(machine_.config());
    // A change is needed before the file can be expected, since opening and reading create
    // nothing.
    r->createKey("X");
    EXPECT_TRUE(fs::exists(file_));
}

TEST_F(HiveFile, MissingHiveIsEmptyAndTheFirstSaveCreatesItInTheExportFormat) {
    // Opened while there is no hive, and kept until the end of the test to show that it picks up a
    // hive that appears later.
    auto r = open();
    EXPECT_TRUE(r->subKeys("").empty());
    EXPECT_FALSE(r->keyExists("Software"));
    EXPECT_FALSE(fs::exists(file_.parent_path())) << "reading must not create anything";

    writeSmallHive();
    // UTF-8 without byte-order mark, CR LF, every key in the order of creation.
    EXPECT_EQ(readHostFile(file_), kSmallHive);
    // The values were saved by the instance inside writeSmallHive(), not by this one, so it has to
    // read the new file to find them.
    EXPECT_EQ(r->value("Software\\Tarnwick", "Count")->dwordValue(), 5u);
}

TEST_F(HiveFile, CallsThatChangeNothingDoNotRewriteTheHive) {
    writeSmallHive();
    const ino_t before = ino(); // every save replaces the file, so a save gives a new inode
    auto r = open();
    // The key exists under another letter case, so nothing is created and the first spelling
    // stays.
    r->createKey("software\\TARNWICK");
    // Same name apart from case, same type and same data: this counts as no change.
    r->setValue("Software\\Tarnwick", RegValue::dword("count", 5));
    // An update whose callback only reads must not lead to a save either.
    r->update([](Registry& reg) { reg.keyExists("Software"); });
    EXPECT_EQ(ino(), before);
    EXPECT_EQ(readHostFile(file_), kSmallHive);
    // The counter-check: one differing number is enough for a save. Without it the test would also
    // pass if inodes never changed. A single save is compared, because a filesystem may hand out a
    // freed inode number again later.
    r->setValue("Software\\Tarnwick", RegValue::dword("count", 6));
    EXPECT_NE(ino(), before);
}

TEST_F(HiveFile, ReadsHandWrittenHives) {
    // All three texts describe the same key with the same four values, so one set of checks serves
    // them all. The first uses the loosest spelling: blanks around the equals sign, an upper-case
    // DWORD with a single digit, and hex bytes with stray spaces. The second shortens the root to
    // hklm, and the third lists the values in another order.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"LF line ends, comments, blanks, continued hex", "Windows Registry Editor Version 5.00\n"
                                                          "; written by hand\n"
                                                          "\n"
                                                          "[HKEY_LOCAL_MACHINE\\Software\\Tarnwick]\n"
                                                          "  \"Root Path\" = \"C:\\\\Srv\\\\\"   \n"
                                                          "\"Count\"=DWORD:5\n"
                                                          "\"Blob\"=hex:01,02,\\\n"
                                                          "     0A , ff\n"
                                                          "@=hex(2):25,00,00,00\n"},
        {"CR LF and a UTF-8 byte-order mark",
         "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
         "[hklm\\Software\\Tarnwick]\r\n\"Root Path\"=\"C:\\\\Srv\\\\\"\r\n\"Count\"=dword:00000005\r\n"
         "\"Blob\"=hex:01,02,0a,ff\r\n@=hex(2):25,00,00,00\r\n"},
        {"an export of the registry editor copied over the hive",
         registry_test::asUtf16leCrLf("Windows Registry Editor Version 5.00\n\n"
                                      "[HKEY_LOCAL_MACHINE\\Software\\Tarnwick]\n"
                                      "@=hex(2):25,00,00,00\n\"Root Path\"=\"C:\\\\Srv\\\\\"\n"
                                      "\"Count\"=dword:00000005\n\"Blob\"=hex:01,02,0a,ff\n\n")},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        writeHostFile(file_, text);
        auto r = open();
        EXPECT_EQ(r->subKeys("Software"), std::vector<std::string>{"Tarnwick"});
        EXPECT_EQ(r->value("Software\\Tarnwick", "Root Path")->text(), "C:\\Srv\\");
        EXPECT_EQ(r->value("Software\\Tarnwick", "Count")->dwordValue(), 5u);
        // The bytes after the continuation belong to the same value: 0A and ff become 10 and 255,
        // whichever letter case the digits have.
        EXPECT_EQ(r->value("Software\\Tarnwick", "Blob")->data, (std::vector<std::uint8_t>{1, 2, 10, 255}));
        // The @ line is the default value, which is looked up by the empty name. The number in
        // hex(2) becomes the type.
        EXPECT_EQ(r->value("Software\\Tarnwick", "")->type, 2u);
    }
}

TEST_F(HiveFile, DamagedHiveIsReportedWithFileAndLineAndNeverOverwritten) {
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"no header", "[HKEY_LOCAL_MACHINE\\A]\n", 1},
        {"unknown header", "Windows Registry Editor Version 6.00\n", 1},
        {"stray text", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\ngarbage\n", 4},
        {"value before any key", "Windows Registry Editor Version 5.00\n\"a\"=dword:1\n", 2},
        {"unclosed key", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A\n", 3},
        {"other root", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n", 3},
        {"empty key level", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 3},
        {"bad dword",
         "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:123456789\n", 3},
        {"bad hex", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,zz\n", 3},
        {"bad hex in a continuation",
         "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,\\\n 2g\n", 3},
        {"bad type", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex(x):01\n", 3},
        {"unterminated string",
         "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"abc\n", 3},
        {"text after a string",
         "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"abc\" x\n", 3},
        {"no equals sign",
         "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\r\n\"a\" \"b\"\r\n", 4},
        {"unknown data", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=qword:1\n", 3},
    };
    for (const auto& [what, text, line] : cases) {
        SCOPED_TRACE(what);
        writeHostFile(file_, text);
        auto r = open();
        // The line is copied in by name because C++17 does not let a lambda capture a structured
        // binding through its default capture.
        auto expectCorrupt = [&, line = line](const std::function<void()>& call) {
            try {
                call();
                // Reached only when the call returns normally. ADD_FAILURE records the failure and
                // does not throw, so the catch below stays out of it.
                ADD_FAILURE() << "no error raised";
            } catch (const Error& e) {
                // 1009 is the Windows error for a corrupt registry database, and the text checked
                // next is the system's message for it.
                EXPECT_EQ(e.number(), 1009);
                EXPECT_NE(e.description().find("The configuration registry database is corrupt."),
                          std::string::npos);
                // The colon after the number matters: ":1:" is not found in ":14:", so a wrong
                // line cannot pass by sharing its first digit.
                EXPECT_NE(e.description().find(file_.string() + ":" + std::to_string(line) + ":"),
                          std::string::npos)
                    << e.description();
                EXPECT_EQ(e.context(), file_.string()); // the hive, for standard error and test output
            }
        };
        // One instance is used for all three calls, so the error has to come back every time. If
        // the first failure left an empty hive in memory, the createKey() that follows would save
        // it over the damaged file.
        expectCorrupt([&] { r->keyExists("A"); });
        expectCorrupt([&] { r->createKey("B"); });
        expectCorrupt([&] { r->setValue("A", RegValue::dword("n", 1)); });
        EXPECT_EQ(readHostFile(file_), text);
    }
}

TEST_F(HiveFile, EmptyFileIsAnEmptyHive) {
    writeHostFile(file_, "");
    auto r = open();
    EXPECT_TRUE(r->subKeys("").empty());
    r->createKey("A");
    EXPECT_TRUE(open()->keyExists("A"));
}

TEST_F(HiveFile, FailureBeforeTheReplaceLeavesTheOldHive) {
    writeSmallHive();
    // The hook runs during a save, before the new text takes the hive's place, so its exception
    // stands for any failure up to that moment.
    auto failing = open({.beforeReplace = [] { throw std::runtime_error("injected fault"); }});
    // The exception must reach the caller with its own type, not turned into a platform Error.
    EXPECT_THROW(failing->setValue("Software\\Tarnwick", RegValue::dword("Count", 6)), std::runtime_error);
    EXPECT_THROW(failing->update([](Registry& r) { r.deleteKey("Software"); }), std::runtime_error);
    EXPECT_EQ(readHostFile(file_), kSmallHive);
    // The new text is prepared beside the hive under this name, and a failed save has to clear it
    // away.
    EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
    // The failed instance does not keep the change it could not save.
    EXPECT_EQ(failing->value("Software\\Tarnwick", "Count")->dwordValue(), 5u);
    EXPECT_TRUE(failing->keyExists("Software"));
}

TEST_F(HiveFile, UpdateThatFailsHalfwayKeepsNothing) {
    writeSmallHive();
    auto r = open();
    // The first call changes something so that there is something to undo when the second one
    // fails. Both the file and the instance's own view are checked afterwards.
    EXPECT_THROW(r->update([](Registry& reg) {
        reg.setValue("Software\\Tarnwick", RegValue::dword("Count", 7));
        reg.deleteKey("Missing"); // raises Error 2
    }),
                 Error);
    EXPECT_EQ(readHostFile(file_), kSmallHive);
    EXPECT_EQ(r->value("Software\\Tarnwick", "Count")->dwordValue(), 5u);
}

TEST_F(HiveFile, ProcessKilledInTheMiddleOfASaveLeavesTheOldHiveReadableAndUnlocked) {
    writeSmallHive();
    int status = inChild([this] {
        // SIGKILL cannot be caught, so no destructor or handler can tidy up. This is harsher than
        // the throwing hook above, where the stack is still unwound.
        auto r = open({.beforeReplace = [] { ::raise(SIGKILL); }});
        // A long value makes the unfinished text much larger than the old hive, so any part of it
        // that reached the file would show.
        r->setValue("Software\\Tarnwick", RegValue::string("Half", std::string(100000, 'x')));
        return 0;
    });
    // Has to hold before the next line, because WTERMSIG means something only for a process ended
    // by a signal. A child that got past the hook would exit with 0 and stop the test here.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(readHostFile(file_), kSmallHive);
    auto r = open();
    EXPECT_FALSE(r->value("Software\\Tarnwick", "Half").has_value());
    // The dead process's lock is gone with it.
    r->setValue("Software\\Tarnwick", RegValue::dword("After", 1));
    EXPECT_EQ(open()->value("Software\\Tarnwick", "After")->dwordValue(), 1u);
}

TEST_F(HiveFile, ChangesOfAnotherProcessAreSeen) {
    writeSmallHive();
    // This instance reads the hive before the other process changes it, so the later checks fail
    // if it keeps answering from what it first read.
    auto mine = open();
    EXPECT_EQ(mine->value("Software\\Tarnwick", "Count")->dwordValue(), 5u);
    ASSERT_EQ(WEXITSTATUS(inChild([this] {
                  open()->setValue("Software\\Tarnwick", RegValue::dword("Count", 6));
                  return 0;
              })),
              0);
    EXPECT_EQ(mine->value("Software\\Tarnwick", "Count")->dwordValue(), 6u);

    // Edited in place (same file, new size): seen as well.
    std::string text = readHostFile(file_);
    // The 14 characters replaced are "dword:" plus eight digits. Opening the stream below for both
    // input and output avoids truncation, so the inode stays the same, and the longer text covers
    // all the old bytes. 00000010 is hexadecimal, hence 16 in the check.
    text.replace(text.find("dword:00000006"), 14, "dword:00000010\r\n\"Extra\"=dword:00000001");
    { std::ofstream(file_, std::ios::binary | std::ios::in | std::ios::out) << text; }
    EXPECT_EQ(mine->value("Software\\Tarnwick", "Count")->dwordValue(), 16u);
    EXPECT_TRUE(mine->value("Software\\Tarnwick", "Extra").has_value());

    // Removed: an empty hive again.
    fs::remove(file_);
    EXPECT_FALSE(mine->keyExists("Software"));
}

TEST_F(HiveFile, ConcurrentWritersLoseNoUpdate) {
    // The writers only set values, which fails in a missing key, so the key is made before they
    // start.
    open()->createKey("Counters");
    constexpr int kWriters = 3;
    constexpr int kValuesEach = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            int code = 0;
            try {
                // Opened after the fork, so each writer has its own instance and shares nothing
                // but the file.
                auto r = open();
                for (int i = 0; i < kValuesEach; ++i) {
                    // Every name is used once, from w0_0 to w2_39. A save writes the whole hive,
                    // so a writer working from outdated contents would drop values of the others,
                    // and the count at the end would fall short.
                    r->setValue("Counters",
                                RegValue::dword("w" + std::to_string(w) + "_" + std::to_string(i), i));
                }
            } catch (...) {
                code = 1;
            }
            _exit(code);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto values = open()->values("Counters");
    // Three writers with 40 values each must leave 120.
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kWriters * kValuesEach));
}

TEST_F(HiveFile, ReaderNeverSeesAHalfWrittenHive) {
    writeSmallHive();
    pid_t reader = fork();
    if (reader == 0) {
        int code = 0;
        try {
            auto r = open();
            std::size_t seen = 0;
            // The end is reached at 61 values: the two of the small hive and the 59 that the
            // parent adds below.
            while (seen < 61) {
                std::size_t now = r->values("Software\\Tarnwick").size();
                // Values are only added, so the count may stay or grow between reads. A smaller
                // one means the reader got an incomplete hive; a text cut at a bad place would
                // instead throw and end with code 1.
                if (now < seen) {
                    code = 2; // a value went missing
                    break;
                }
                seen = now;
            }
        } catch (...) {
            code = 1;
        }
        _exit(code);
    }
    auto writer = open();
    for (int i = 0; i < 59; ++i) {
        // Each value takes about 6000 characters of hex, and every save writes all the earlier
        // ones again. The file grows with each round, which gives the reader more chance to meet a
        // save under way.
        writer->setValue("Software\\Tarnwick",
                         RegValue::binary("v" + std::to_string(i), std::vector<std::uint8_t>(2000, 0xAB)));
    }
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

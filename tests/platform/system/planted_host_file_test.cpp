// The system's own writers of host files (the run lock, the application event log, the profile
// writer) open them without following a final link: a link or FIFO planted under the name is
// replaced by the writer's own file, nothing it leads to changes and nothing waits on it; the file
// made is for its owner alone.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/core/paths.h"
#include "platform/system/run_lock.h"
#include "platform/system/system.h"
#include "platform/text/codepage.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readHostFile;
using testing_support::TempMachine;
using testing_support::writeHostFile;

platform::LocalDateTime fixedTime() {
    return {2008, 12, 3, 15, 45, 7};
}

struct Writer {
    const char* name;
    const char* file; // relative to the machine folder
    std::function<void(const TempMachine&)> write;
};

const std::vector<Writer>& writers() {
    static const std::vector<Writer> all = {
        {"the run lock", "run.lock",
         [](const TempMachine& m) {
             platform::RunLockHolder holder;
             EXPECT_NE(platform::RunLock::tryTake(m.dir(), "now", holder), nullptr);
         }},
        {"the event log", "eventlog/Application.log",
         [](const TempMachine& m) {
             platform::makeEventLog(m.config(), fixedTime)
                 ->report("Disaster Recovery Backup", platform::EventType::Information, 0, {"entry"});
         }},
        {"the profile writer", "drive_c/exmerge.ini",
         [](const TempMachine& m) {
             const platform::MachineConfig config = m.config();
             const platform::Paths paths(config, m.driveC());
             const platform::CodePage codePage(1252);
             EXPECT_TRUE(platform::makeProfileWriter(paths, codePage)
                             ->writeString("EXMERGE", "MergeAction", "0", "C:\\exmerge.ini"));
         }},
    };
    return all;
}

TEST(PlantedHostFile, IsReplacedNeverWrittenThroughNorWaitedOn) {
    ::alarm(60); // a writer that waits on a FIFO for ever ends the test program
    for (const Writer& w : writers()) {
        for (const bool fifo : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (fifo ? " over a FIFO" : " over a link"));
            TempMachine machine("[eventlog]\nsyslog = no\n");
            const fs::path outside = machine.dir() / "outside.txt";
            writeHostFile(outside, "outside file");
            const fs::path place = machine.dir() / w.file;
            fs::create_directories(place.parent_path());
            if (fifo) {
                ASSERT_EQ(::mkfifo(place.c_str(), 0666), 0);
            } else {
                fs::create_symlink(outside, place);
            }

            w.write(machine);

            EXPECT_EQ(readHostFile(outside), "outside file");
            struct stat st {};
            ASSERT_EQ(::lstat(place.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 077, 0u); // whoever may open it could read it, or take the lock
        }
    }
    ::alarm(0);
}

} // namespace

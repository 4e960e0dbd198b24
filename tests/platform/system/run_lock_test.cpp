// The machine's run lock: one holder at a time, who it is, and a holder that dies gives it up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/run_lock.h"
#include "tests/support/temp_machine.h"

namespace {

using platform::RunLock;
using platform::RunLockHolder;

// Both attempts come from the same process, so the lock must also exclude a second taker within
// one process, which the classic POSIX record locks (fcntl) would not do.
TEST(RunLock, OneHolderAtATimeAndTheOtherLearnsWhoHoldsIt) {
    testing_support::TempDir machine;
    RunLockHolder holder;
    auto first = RunLock::tryTake(machine.path(), "12/3/2008 3:45:07 PM", holder);
    ASSERT_NE(first, nullptr);

    RunLockHolder seen;
    // A refused attempt returns null and fills in the holder it was given, here with the process
    // id and start text the first taker recorded.
    EXPECT_EQ(RunLock::tryTake(machine.path(), "later", seen), nullptr);
    EXPECT_EQ(seen.processId, ::getpid());
    EXPECT_EQ(seen.startedAt, "12/3/2008 3:45:07 PM");
    // The record is read without taking the lock, and goes when the holder gives the lock up.
    EXPECT_EQ(RunLock::recordedHolder(machine.path()).processId, ::getpid());

    first.reset();
    // Process id 0 stands for nobody: giving the lock up clears the record as well.
    EXPECT_EQ(RunLock::recordedHolder(machine.path()).processId, 0);
    auto second = RunLock::tryTake(machine.path(), "later", seen);
    EXPECT_NE(second, nullptr);
}

TEST(RunLock, AKilledHolderLeavesNothingThatBlocks) {
    testing_support::TempDir machine;
    // The pipe sets the order: the parent reads the child's byte before it tries the lock itself,
    // so it cannot get there first.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child stays in this branch until it is killed. It must not return from the test body, or
    // a second copy of the test program would go on running the remaining tests.
    if (child == 0) {
        RunLockHolder unused;
        auto lock = RunLock::tryTake(machine.path(), "child", unused);
        const char byte = lock ? '1' : '0';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    RunLockHolder holder;
    EXPECT_EQ(RunLock::tryTake(machine.path(), "parent", holder), nullptr);
    EXPECT_EQ(holder.processId, child);

    ::kill(child, SIGKILL);
    // Sending the signal does not wait for the child to end, so the child is reaped before the
    // next attempt. SIGKILL runs no destructors, so it is the system that lets go of the lock
    // here, not the lock object.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_NE(RunLock::tryTake(machine.path(), "parent", holder), nullptr);
}

// Backups and restores hold the machine alone; verifies share it with each other only. The one
// refused learns what holds it.
TEST(RunLock, ModesExcludeEachOtherAsTheirRunsNeed) {
    using platform::RunLockMode;
    struct Case {
        RunLockMode held;
        const char* heldBy;
        RunLockMode wanted;
        bool taken;
    };
    const Case cases[] = {
        {RunLockMode::Exclusive, "backup", RunLockMode::Exclusive, false},
        {RunLockMode::Exclusive, "restore", RunLockMode::Exclusive, false},
        {RunLockMode::Exclusive, "restore", RunLockMode::Shared, false},
        {RunLockMode::Shared, "verify", RunLockMode::Exclusive, false},
        {RunLockMode::Shared, "verify", RunLockMode::Shared, true},
    };
    for (const Case& c : cases) {
        const std::string name =
            std::string(c.heldBy) + (c.wanted == RunLockMode::Shared ? " / shared" : " / alone");
        // A new directory for each case keeps the locks of different cases apart.
        testing_support::TempDir machine;
        RunLockHolder unused;
        auto first = RunLock::tryTake(machine.path(), "12/3/2008 3:45:07 PM", unused, c.held, c.heldBy);
        ASSERT_NE(first, nullptr) << name;
        RunLockHolder seen;
        auto second = RunLock::tryTake(machine.path(), "later", seen, c.wanted, "second");
        EXPECT_EQ(second != nullptr, c.taken) << name;
        if (!c.taken) {
            // The whole sentence is compared, since it is built from the record alone: the
            // purpose, process id and start text of the first taker, with nothing from the one
            // refused.
            EXPECT_EQ(seen.alreadyRunning(),
                      "A " + std::string(c.heldBy) + " is already running on this machine (process " +
                          std::to_string(::getpid()) + ", started 12/3/2008 3:45:07 PM)")
                << name;
        }
        ASSERT_TRUE(RunLock::liveHolder(machine.path())) << name;
        // In the case where both get the lock, the live holder is still the first one: its purpose
        // reads "verify", not "second".
        EXPECT_EQ(RunLock::liveHolder(machine.path())->purpose, c.heldBy) << name;
    }
}

// Several verifies: the record names one that still runs until the last has gone, then nobody.
TEST(RunLock, SharedHoldersKeepTheRecordOfThoseStillRunning) {
    using platform::RunLockMode;
    testing_support::TempDir machine;
    RunLockHolder unused;
    auto first = RunLock::tryTake(machine.path(), "first", unused, RunLockMode::Shared, "verify");
    auto second = RunLock::tryTake(machine.path(), "second", unused, RunLockMode::Shared, "verify");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // With two holders on record, the earlier one is named.
    EXPECT_EQ(RunLock::recordedHolder(machine.path()).startedAt, "first");

    first.reset();
    // Both holders have the same process id, so giving up one must not remove every entry with
    // that id, or the second would vanish from the record while it still holds the lock.
    EXPECT_EQ(RunLock::recordedHolder(machine.path()).startedAt, "second");
    RunLockHolder seen;
    // No mode is passed here, and the attempt is refused beside a shared holder, so leaving the
    // mode out does not ask for a shared lock.
    EXPECT_EQ(RunLock::tryTake(machine.path(), "backup", seen), nullptr);
    EXPECT_EQ(seen.startedAt, "second");

    // release() gives the lock up while the object still exists, so the checks below do not depend
    // on its destructor.
    second->release();
    EXPECT_EQ(RunLock::recordedHolder(machine.path()).processId, 0);
    EXPECT_FALSE(RunLock::liveHolder(machine.path()));
    EXPECT_NE(RunLock::tryTake(machine.path(), "backup", seen), nullptr);
}

// A record left behind by a holder that ended without giving the lock up names nobody who holds it.
TEST(RunLock, ALeftRecordIsNoLiveHolder) {
    testing_support::TempDir machine;
    RunLockHolder unused;
    auto lock = RunLock::tryTake(machine.path(), "12/3/2008 3:45:07 PM", unused);
    ASSERT_NE(lock, nullptr);
    // The record is copied while the lock is held and written back after it was given up, which
    // leaves the file as a holder that died would leave it.
    const std::string record = testing_support::readHostFile(RunLock::file(machine.path()));
    lock.reset();
    testing_support::writeHostFile(RunLock::file(machine.path()), record);

    // The recorded process is this one and is plainly running, so whether a holder is live has to
    // be judged by the lock and not by whether its process exists.
    EXPECT_EQ(RunLock::recordedHolder(machine.path()).processId, ::getpid());
    EXPECT_FALSE(RunLock::liveHolder(machine.path()));
    // The next holder, alone, does not keep the stale line.
    lock = RunLock::tryTake(machine.path(), "now", unused);
    ASSERT_NE(lock, nullptr);
    // The earliest entry is the one named, so a stale line that was kept would show its old start
    // text here instead of "now".
    EXPECT_EQ(RunLock::recordedHolder(machine.path()).startedAt, "now");
}

TEST(RunLock, AMachineDirectoryThatIsGoneRaises) {
    testing_support::TempDir machine;
    RunLockHolder holder;
    // A null result means that someone else holds the lock. A directory that does not exist is a
    // different failure, so it is thrown and cannot be taken for a busy machine.
    EXPECT_THROW(RunLock::tryTake(machine.path() / "gone", "x", holder), std::exception);
}

} // namespace

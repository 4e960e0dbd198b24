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

TEST(RunLock, OneHolderAtATimeAndTheOtherLearnsWhoHoldsIt) {
    testing_support::TempDir machine;
    RunLockHolder holder;
    auto first = RunLock::tryTake(machine.path(), "12/3/2008 3:45:07 PM", holder);
    ASSERT_NE(first, nullptr);

    RunLockHolder seen;
    EXPECT_EQ(RunLock::tryTake(machine.path(), "later", seen), nullptr);
    EXPECT_EQ(seen.processId, ::getpid());
    EXPECT_EQ(seen.startedAt, "12/3/2008 3:45:07 PM");
    // The record is read without taking the lock, and goes when the holder gives the lock up.
    EXPECT_EQ(RunLock::recordedHolder(machine.path()).processId, ::getpid());

    first.reset();
    EXPECT_EQ(RunLock::recordedHolder(machine.path()).processId, 0);
    auto second = RunLock::tryTake(machine.path(), "later", seen);
    EXPECT_NE(second, nullptr);
}

TEST(RunLock, AKilledHolderLeavesNothingThatBlocks) {
    testing_support::TempDir machine;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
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
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_NE(RunLock::tryTake(machine.path(), "parent", holder), nullptr);
}

TEST(RunLock, AMachineDirectoryThatIsGoneRaises) {
    testing_support::TempDir machine;
    RunLockHolder holder;
    EXPECT_THROW(RunLock::tryTake(machine.path() / "gone", "x", holder), std::exception);
}

} // namespace

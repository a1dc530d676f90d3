// The port lock on its own: recursive for its holder, never waited for by
// TryEnter, the same lock for the same record, and whether the calling
// thread holds it (or any port lock).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/port_lock.h"

namespace kaltry {
namespace test {
namespace {

using std::chrono::seconds;

// Runs f on another thread and gives its result, or fails the test when it
// does not come within a few seconds.
template <typename F>
auto OnOtherThread(F f) -> decltype(f()) {
    auto result = std::async(std::launch::async, f);
    if (result.wait_for(seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the other thread did not finish";
        std::_Exit(1);
    }
    return result.get();
}

TEST(PortLock, ARecordAlwaysFindsTheSameLock) {
    static PortRecord records[40];
    for (const PortRecord& record : records) EXPECT_EQ(&PortLockOf(&record), &PortLockOf(&record));
}

TEST(PortLock, TheHolderEntersAgainAndOthersWaitUntilTheLastLevelIsLeft) {
    static PortRecord record{};
    PortLock& lock = PortLockOf(&record);
    EXPECT_FALSE(AnyPortLockHeldHere());
    PortLockEnter(lock);
    EXPECT_TRUE(PortLockTryEnter(lock));
    PortLockEnter(lock);
    EXPECT_EQ(lock.depth, 3);
    EXPECT_TRUE(PortLockHeldHere(lock));
    EXPECT_TRUE(AnyPortLockHeldHere());
    EXPECT_FALSE(OnOtherThread([&] { return PortLockHeldHere(lock) || AnyPortLockHeldHere(); }));
    EXPECT_FALSE(OnOtherThread([&] { return PortLockTryEnter(lock); }));

    PortLockLeave(lock);
    PortLockLeave(lock);
    EXPECT_FALSE(OnOtherThread([&] { return PortLockTryEnter(lock); }));
    PortLockLeave(lock);
    EXPECT_FALSE(PortLockHeldHere(lock));
    EXPECT_FALSE(AnyPortLockHeldHere());

    EXPECT_TRUE(OnOtherThread([&] {
        bool entered = PortLockTryEnter(lock);
        bool held = PortLockHeldHere(lock);
        if (entered) PortLockLeave(lock);
        return entered && held && !PortLockHeldHere(lock);
    }));
}

// A thread waiting in Enter gets the lock once the holder has left it.
TEST(PortLock, AWaitingThreadGetsTheLockWhenItIsLeft) {
    static PortRecord record{};
    PortLock& lock = PortLockOf(&record);
    PortLockEnter(lock);
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&] {
        started.set_value();
        PortLockEnter(lock);
        bool mine = PortLockHeldHere(lock);
        PortLockLeave(lock);
        return mine;
    });
    started.get_future().wait();
    EXPECT_NE(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::ready);
    PortLockLeave(lock);
    ASSERT_EQ(waiter.wait_for(seconds(5)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

}  // namespace
}  // namespace test
}  // namespace kaltry

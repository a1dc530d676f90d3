// The host threads' scheduling: ordinary by default; a real-time priority
// asked for is taken by a thread as it starts, or refused and counted.
#include "hostemu/posix/thread_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

namespace hostemu {
namespace {

struct Seen {
    bool applied = false;
    int policy = -1;
    int priority = -1;
};

Seen StartThread() {
    Seen seen;
    std::thread thread([&] {
        seen.applied = ApplyHostThreadPriority();
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &seen.policy, &parameters);
        seen.priority = parameters.sched_priority;
    });
    thread.join();
    return seen;
}

TEST(HostThreadPriority, OrdinaryUnlessAskedAndTakenOrCountedWhenAsked) {
    EXPECT_EQ(HostThreadPriority(), 0);
    Seen ordinary = StartThread();
    EXPECT_TRUE(ordinary.applied);
    EXPECT_EQ(ordinary.policy, SCHED_OTHER);

    // Out of range values are brought into 0..99.
    SetHostThreadPriority(150);
    EXPECT_EQ(HostThreadPriority(), 99);
    SetHostThreadPriority(-3);
    EXPECT_EQ(HostThreadPriority(), 0);

    SetHostThreadPriority(1);
    int refusedBefore = RefusedThreadPriorities();
    Seen asked = StartThread();
    if (asked.applied) {
        EXPECT_EQ(asked.policy, SCHED_FIFO);
        EXPECT_EQ(asked.priority, 1);
        EXPECT_EQ(RefusedThreadPriorities(), refusedBefore);
    } else {
        EXPECT_EQ(asked.policy, SCHED_OTHER) << "refused: the thread stays ordinary";
        EXPECT_EQ(RefusedThreadPriorities(), refusedBefore + 1);
    }
    SetHostThreadPriority(0);
}

}  // namespace
}  // namespace hostemu

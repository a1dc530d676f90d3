// The port lock at the completion of a refused admission, seen from another
// thread: a refusal is completed inside the lock, so the host's onComplete
// runs with it held.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "driver/port_support.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

// Whether a thread of this process is asleep in a futex wait: the state in
// its stat file and the system call it is in (futex, or its 64-bit time
// variant) as /proc shows them.
bool BlockedInFutex(long tid) {
    std::string base = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return false;
    std::ifstream syscallFile(base + "/syscall");
    long number = -1;
    syscallFile >> number;
    return number == 240 || number == 422;
}

struct LockCase {
    const char* name;
    bool refusal;  // a refused admission (inside the lock) or a removal (no lock)
    bool held;
};

class LockAtCompletion : public ::testing::TestWithParam<LockCase> {};

// From onComplete, another thread submits a receive poll (kind 8), which
// takes the port lock. It can only finish while onComplete runs if the lock
// is free; while the lock is held it sleeps until onComplete returns.
TEST_P(LockAtCompletion, ShowsWhetherThePortLockIsHeld) {
    const LockCase& c = GetParam();
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    RequestBlock poll = host.Request(kReceivePoll).Port(open.index).OnComplete(nullptr);
    std::atomic<long> tid{0};
    std::atomic<bool> finished{false};
    std::thread other;
    int sawBlocked = -1;  // -1: the hook did not run
    host.OnCompletion([&](RequestBlock*) -> int32_t {
        other = std::thread([&] {
            tid = syscall(SYS_gettid);
            host.Submit(poll);
            finished = true;
        });
        // Waits for an outcome, not for a time: the thread either finishes
        // or goes to sleep on a lock.
        for (;;) {
            if (finished) {
                sawBlocked = 0;
                break;
            }
            if (tid != 0 && BlockedInFutex(tid)) {
                sawBlocked = 1;
                break;
            }
            std::this_thread::yield();
        }
        return 0;
    });

    RequestBlock request = c.refusal ? host.Request(kRead).Port(open.index).Unit(-1).Build()
                                     : host.Request(kRemoveUnit).Port(open.index).Unit(0).Build();
    host.Submit(request);
    host.OnCompletion(nullptr);
    ASSERT_TRUE(other.joinable());
    other.join();
    EXPECT_EQ(sawBlocked, c.held ? 1 : 0);
    EXPECT_TRUE(finished);
    EXPECT_EQ(poll.busy, 0);
    EXPECT_EQ(+request.status, c.refusal ? 22 : 0);
}

const LockCase kLockCases[] = {
    {"RefusedAdmissionHoldsIt", true, true},
    {"RemovalDoesNot", false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, LockAtCompletion, ::testing::ValuesIn(kLockCases),
                         CaseName());

}  // namespace
}  // namespace test
}  // namespace kaltry

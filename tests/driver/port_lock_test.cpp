// The port lock at the completion of a refused admission: a refusal is
// completed inside the lock, so the host's onComplete runs with it held.
// Another thread, which needs the lock, shows whether it is held.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "driver/port_support.h"
#ifndef _WIN32
#include "driver/thread_support.h"
#endif

namespace kaltry {
namespace test {
namespace {

using namespace ports;

#ifdef _WIN32

// From onComplete, another thread submits a receive poll (kind 8), which
// takes the port lock: held, it does not finish while onComplete runs.
class LockWatch {
public:
    LockWatch(DriverHost& host, const OpenedPort& open)
        : host_(host), poll_(host.Request(kReceivePoll).Port(open.index).OnComplete(nullptr)) {}
    bool HeldNow() {
        done_ = std::async(std::launch::async, [this] { host_.Submit(poll_); });
        return done_.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready;
    }
    void Check() {
        ASSERT_TRUE(done_.valid());
        ASSERT_EQ(done_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(poll_.busy, 0);
    }

private:
    DriverHost& host_;
    RequestBlock poll_;
    std::future<void> done_;
};

#else

// From onComplete, another thread submits a receive poll (kind 8), which
// takes the port lock. It can only finish while onComplete runs if the lock
// is free; while the lock is held it sleeps until onComplete returns.
class LockWatch {
public:
    LockWatch(DriverHost& host, const OpenedPort& open)
        : host_(host), poll_(host.Request(kReceivePoll).Port(open.index).OnComplete(nullptr)) {}
    ~LockWatch() {
        if (other_.joinable()) other_.join();
    }

    bool HeldNow() {
        other_ = std::thread([this] {
            tid_ = ThisThreadId();
            host_.Submit(poll_);
            finished_ = true;
        });
        // Waits for an outcome, not for a time: the thread either finishes
        // or goes to sleep on a lock.
        for (;;) {
            if (finished_) return false;
            if (tid_ != 0 && BlockedInFutex(tid_)) return true;
            std::this_thread::yield();
        }
    }

    void Check() {
        ASSERT_TRUE(other_.joinable());
        other_.join();
        EXPECT_TRUE(finished_);
        EXPECT_EQ(poll_.busy, 0);
    }

private:
    DriverHost& host_;
    RequestBlock poll_;
    std::atomic<long> tid_{0};
    std::atomic<bool> finished_{false};
    std::thread other_;
};

#endif  // _WIN32

struct LockCase {
    const char* name;
    bool refusal;  // a refused admission (inside the lock) or a removal (no lock)
    bool held;
};

class LockAtCompletion : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockAtCompletion, ShowsWhetherThePortLockIsHeld) {
    const LockCase& c = GetParam();
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    LockWatch watch(host, open);
    int held = -1;  // -1: the hook did not run
    host.OnCompletion([&](RequestBlock*) -> int32_t {
        held = watch.HeldNow() ? 1 : 0;
        return 0;
    });

    RequestBlock request = c.refusal ? host.Request(kRead).Port(open.index).Unit(-1).Build()
                                     : host.Request(kRemoveUnit).Port(open.index).Unit(0).Build();
    host.Submit(request);
    host.OnCompletion(nullptr);
    watch.Check();
    EXPECT_EQ(held, c.held ? 1 : 0);
    EXPECT_EQ(+request.status, c.refusal ? 22 : 0);
}

const LockCase kLockCases[] = {
    {"RefusedAdmissionHoldsIt", true, true},
    {"RemovalDoesNot", false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, LockAtCompletion, ::testing::ValuesIn(kLockCases), CaseName());

}  // namespace
}  // namespace test
}  // namespace kaltry

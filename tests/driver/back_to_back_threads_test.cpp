// Back-to-back sending with host threads: the answers arrive on a thread of
// their own (the receive routine starts the transmit timer for the gap,
// with the port lock held), the timers fire on another, the host hands
// requests over on a third, and completion routines hand more over from
// inside the receive path. Run under the thread checker with the other
// PortThreads cases. Every wait is bounded.
#include <gtest/gtest.h>
// POSIX: the thread helpers look at the state of threads through /proc.
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>

#include "driver/exchange_script.h"
#include "driver/thread_support.h"
#include "hostemu/virtual_clock.h"

namespace kaltry {
namespace test {
namespace {

TEST(PortThreads, BackToBackFramesFromTheReceiveThreadKeepOneFrameInFlight) {
    DriverHostOptions options;
    options.parameters = "[Kaltry]\nBackToBack=1\nInterFrameGap=0\n";
    DriverHost host(options);
    ExchangePort line = OpenWithUnits(host, {"1"});
    const int16_t index = line.index;
    struct Read {
        RequestBlock request;
        uint16_t values[10];
    };
    constexpr int kHanded = 120;    // by the host's thread
    constexpr int kFollowOns = 60;  // by completion routines, one each for the first ones
    std::deque<Read> reads(kHanded + kFollowOns);
    std::atomic<int> followOns{0};
    std::atomic<int> completed{0};
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        EXPECT_EQ(+request->status, 0);
        ++completed;
        int next = followOns.fetch_add(1);
        if (next < kFollowOns) {
            Read& read = reads[static_cast<size_t>(kHanded + next)];
            host.Submit(read.request);
        } else {
            followOns = kFollowOns;
        }
        return 0;
    });
    for (int i = 0; i < kHanded + kFollowOns; ++i) {
        reads[static_cast<size_t>(i)].request = WordRead(host, line, reads[static_cast<size_t>(i)].values, 10, 100);
    }
    const int total = kHanded + kFollowOns;
    std::atomic<bool> stop{false};
    std::atomic<bool> twoInFlight{false};
    std::atomic<size_t> answered{0};
    // The line: answers every frame written, and watches that a frame is
    // never written before the one before it was answered.
    BoundedThread lineThread([&] {
        const std::string answer = Answer("0101OK" + std::string(40, 'A'));
        while (!stop) {
            size_t written = host.Written(index).size();
            if (written > answered + 1) twoInFlight = true;
            if (written > answered) {
                host.Delivered(index, answer);
                ++answered;
            } else {
                std::this_thread::yield();
            }
        }
    });
    // The timer service: the gap's timer (0 ms) fires at once; the clock
    // moves on only while no frame waits for its answer, so that no
    // response time-out falls in.
    BoundedThread timerThread([&] {
        while (!stop) {
            if (host.Written(index).size() == answered) {
                host.AdvanceClock(1);
            } else {
                host.FireDue();
            }
            // The other threads get their turn (a thread checker runs one
            // thread at a time, and a loop that never yields starves them).
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kHanded; ++i) {
        host.Submit(reads[static_cast<size_t>(i)].request);
        if (i % 10 == 9) std::this_thread::yield();
    }
    bool finished = WaitUntil([&] { return completed.load() == total; });
    stop = true;
    ASSERT_TRUE(lineThread.Join()) << "the line thread did not end";
    ASSERT_TRUE(timerThread.Join()) << "the timer thread did not end";
    host.OnCompletion(nullptr);
    ASSERT_TRUE(finished) << completed.load() << " of " << total << " completed";
    EXPECT_FALSE(twoInFlight.load()) << "a frame was written while another waited for its answer";
    for (const Read& read : reads) {
        EXPECT_EQ(host.CompletionCount(read.request), 1);
        EXPECT_EQ(read.values[9], 0xAAAA);
    }
    EXPECT_EQ(static_cast<int>(host.Written(index).size()), total);
    EXPECT_EQ(host.HostMisuse(), "");
}

}  // namespace
}  // namespace test
}  // namespace kaltry

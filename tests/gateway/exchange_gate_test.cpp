// The gate between the lines' batches and the opening of a line: an open
// waits for the batch on the line to end and keeps new batches out until
// it is done. Threads wait with a bound and fail instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "gateway/exchange_gate.h"

namespace kaltry::gateway {
namespace {

constexpr auto kBound = std::chrono::seconds(5);

// Whether the future is still waiting after a short look.
bool StillWaiting(std::future<void>& f) {
    return f.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

// Whether an open has come to the gate, looked at until the bound.
bool OpenWaits(ExchangeGate* gate) {
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> hold(gate->mutex);
            if (gate->opening) return true;
        }
        std::this_thread::yield();
    }
    return false;
}

TEST(ExchangeGate, AnOpenWaitsForTheBatchAndKeepsTheNextOneOut) {
    ExchangeGate gate;
    EnterBatch(&gate);
    std::atomic<bool> opened{false};
    std::future<void> open = std::async(std::launch::async, [&] {
        EnterOpen(&gate);
        opened = true;
    });
    EXPECT_TRUE(StillWaiting(open));  // the batch is still on a line
    // A batch that comes now waits behind the open.
    std::atomic<bool> second{false};
    std::future<void> batch = std::async(std::launch::async, [&] {
        EnterBatch(&gate);
        second = true;
        LeaveBatch(&gate);
    });
    EXPECT_TRUE(StillWaiting(batch));
    EXPECT_FALSE(opened.load());
    LeaveBatch(&gate);
    ASSERT_EQ(open.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(opened.load());
    EXPECT_TRUE(StillWaiting(batch));
    EXPECT_FALSE(second.load());
    LeaveOpen(&gate);
    ASSERT_EQ(batch.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(second.load());
    EXPECT_EQ(gate.batches, 0);
}

TEST(ExchangeGate, BatchesOfSeveralLinesRunTogether) {
    ExchangeGate gate;
    EnterBatch(&gate);
    std::future<void> other = std::async(std::launch::async, [&] {
        EnterBatch(&gate);
        LeaveBatch(&gate);
    });
    EXPECT_EQ(other.wait_for(kBound), std::future_status::ready);
    LeaveBatch(&gate);
}

// A line with a batch on the wire and the next to hand over: while an open
// waits, the try fails and enters nothing, so that the line can take its
// batch in flight out (the open waits for it) instead of blocking on the gate.
TEST(ExchangeGate, ATryWhileAnOpenWaitsEntersNothing) {
    ExchangeGate gate;
    ASSERT_TRUE(TryEnterBatch(&gate));  // the batch in flight
    std::future<void> open = std::async(std::launch::async, [&] {
        EnterOpen(&gate);
        LeaveOpen(&gate);
    });
    ASSERT_TRUE(OpenWaits(&gate));
    EXPECT_TRUE(StillWaiting(open));
    EXPECT_FALSE(TryEnterBatch(&gate));
    EXPECT_EQ(gate.batches, 1);
    LeaveBatch(&gate);  // the batch in flight taken out: the open goes on
    ASSERT_EQ(open.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(TryEnterBatch(&gate));
    LeaveBatch(&gate);
    EXPECT_EQ(gate.batches, 0);
}

}  // namespace
}  // namespace kaltry::gateway

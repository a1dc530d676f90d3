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

}  // namespace
}  // namespace kaltry::gateway

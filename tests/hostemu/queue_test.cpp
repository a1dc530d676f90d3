// The region library's request queues.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/region.h"
#include "hostemu/queues.h"
#include "hostemu/reset.h"

namespace {

// Checks the request queues through the calls a driver makes, with the requests of the fixture's
// array r standing for queue entries. Walk turns a queue into a list of indices, so that order and
// membership can be compared in one step. The rules under test are first in, first out, and at
// most one queue for a request; QueueMisuseCount shows when a caller breaks the second. The last
// test stands outside the fixture and runs the same calls from several threads on one queue.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { hostemu::ResetHostEmulation(); }

    // The requests of a queue in QueueFirst / QueueNext order, as indices into r.
    std::vector<int> Walk(RequestQueue* from) {
        std::vector<int> order;
        // The size limit ends the walk if the links ever form a ring, so a broken queue fails the
        // comparison instead of hanging the test.
        for (RequestBlock* at = QueueFirst(from); at != nullptr && order.size() <= 16; at = QueueNext(at)) {
            // The subtraction is valid only for requests that lie in r.
            order.push_back(static_cast<int>(at - r));
        }
        return order;
    }

    RequestQueue queue{};  // zero-filled: empty
    RequestQueue other{};
    RequestBlock r[6]{};
};

TEST_F(QueueTest, ZeroFilledQueueIsEmpty) {
    EXPECT_EQ(QueueCount(&queue), 0);
    EXPECT_EQ(QueueFirst(&queue), nullptr);
    EXPECT_EQ(QueueTakeFirst(&queue), nullptr);
    EXPECT_EQ(QueueRemove(&queue, &r[0]), 0);
}

TEST_F(QueueTest, VisitsAndTakesInAppendOrder) {
    for (int i : {2, 0, 4, 1}) QueueAppend(&queue, &r[i]);
    EXPECT_EQ(QueueCount(&queue), 4);
    EXPECT_EQ(Walk(&queue), (std::vector<int>{2, 0, 4, 1}));
    // The last request appended has no neighbour.
    EXPECT_EQ(QueueNext(&r[1]), nullptr);

    EXPECT_EQ(QueueTakeFirst(&queue), &r[2]);
    EXPECT_EQ(QueueTakeFirst(&queue), &r[0]);
    QueueAppend(&queue, &r[2]);  // a taken request can be queued again
    EXPECT_EQ(Walk(&queue), (std::vector<int>{4, 1, 2}));
    EXPECT_EQ(QueueCount(&queue), 3);
    // Taking a request ends its membership, so queuing r[2] again is not misuse.
    EXPECT_EQ(hostemu::QueueMisuseCount(), 0u);
}

TEST_F(QueueTest, RemoveTakesOutOnlyWhatIsThere) {
    struct Case {
        const char* name;
        int removed;
        bool fromOther;
        int16_t result;
        std::vector<int> left;
    };
    const Case cases[] = {
        {"head", 0, false, 1, {1, 2, 3}},
        {"middle", 2, false, 1, {0, 1, 3}},
        {"tail", 3, false, 1, {0, 1, 2}},
        {"never queued", 5, false, 0, {0, 1, 2, 3}},
        {"in another queue", 4, true, 0, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostemu::ResetHostEmulation();
        // The queues and requests belong to the fixture, so each row also zeroes them itself;
        // links left from the row before would spoil its start.
        queue = RequestQueue{};
        other = RequestQueue{};
        for (RequestBlock& request : r) request = RequestBlock{};
        for (int i = 0; i < 4; ++i) QueueAppend(&queue, &r[i]);
        QueueAppend(&other, &r[4]);

        EXPECT_EQ(QueueRemove(&queue, &r[c.removed]), c.result);
        EXPECT_EQ(Walk(&queue), c.left);
        EXPECT_EQ(QueueCount(&queue), static_cast<int16_t>(c.left.size()));
        EXPECT_EQ(QueueCount(&other), 1) << "the other queue is untouched";
        if (c.result != 0) {
            EXPECT_EQ(QueueNext(&r[c.removed]), nullptr) << "a removed request has no neighbour";
            EXPECT_EQ(QueueRemove(&queue, &r[c.removed]), 0) << "removing twice";
        }
    }
}

TEST_F(QueueTest, EmptiedQueueIsUsableAgain) {
    QueueAppend(&queue, &r[0]);
    QueueAppend(&queue, &r[1]);
    // Tail first, then head, until nothing is left. A tail link still naming a removed request
    // would make the append below go astray.
    EXPECT_EQ(QueueRemove(&queue, &r[1]), 1);
    EXPECT_EQ(QueueRemove(&queue, &r[0]), 1);
    EXPECT_EQ(QueueCount(&queue), 0);
    EXPECT_EQ(QueueFirst(&queue), nullptr);
    QueueAppend(&queue, &r[3]);
    EXPECT_EQ(Walk(&queue), (std::vector<int>{3}));
}

// A request is in at most one queue: appending one that is queued moves it
// (and is counted, since a driver should not do it).
TEST_F(QueueTest, AppendingAQueuedRequestMovesIt) {
    QueueAppend(&queue, &r[0]);
    QueueAppend(&queue, &r[1]);
    // r[0] is still in queue, so this unlinks it there before adding it to other: queue keeps only
    // r[1], and one misuse is counted.
    QueueAppend(&other, &r[0]);
    EXPECT_EQ(Walk(&queue), (std::vector<int>{1}));
    EXPECT_EQ(Walk(&other), (std::vector<int>{0}));
    EXPECT_EQ(hostemu::QueueOf(&r[0]), &other);
    EXPECT_EQ(hostemu::QueueMisuseCount(), 1u);
}

// Appenders on several threads, a taker and a remover at the same time:
// every request comes out exactly once, and the queue ends empty.
TEST(QueueConcurrency, EveryRequestComesOutOnce) {
    hostemu::ResetHostEmulation();
    constexpr int kThreads = 3;
    constexpr int kPerThread = 300;
    // Static storage keeps the 900 blocks off the stack but outlives one run of the test, so they
    // are zeroed first in case the test is repeated.
    static RequestBlock requests[kThreads][kPerThread];
    for (auto& row : requests) {
        for (RequestBlock& request : row) request = RequestBlock{};
    }
    RequestQueue shared{};
    std::atomic<int> appended{0};
    std::atomic<int> outCount{0};
    std::atomic<int> seen[kThreads * kPerThread];
    for (auto& s : seen) s = 0;

    auto mark = [&](RequestBlock* request) {
        // The rows lie one after another, so the index is t * 300 + i: requests[2][5] is 605.
        int index = static_cast<int>(request - &requests[0][0]);
        seen[index].fetch_add(1);
        outCount.fetch_add(1);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                QueueAppend(&shared, &requests[t][i]);
                // Counted only after the append, so once the taker reads 900 every request has
                // already been queued and an empty queue really means the end.
                appended.fetch_add(1);
                // Every third request is taken back out by its own thread.
                if (i % 3 == 0 && QueueRemove(&shared, &requests[t][i]) != 0) mark(&requests[t][i]);
            }
        });
    }
    threads.emplace_back([&] {
        while (appended.load() < kThreads * kPerThread || QueueCount(&shared) > 0) {
            if (RequestBlock* taken = QueueTakeFirst(&shared)) mark(taken);
            // The body is empty on purpose: walking while other threads append and remove is the
            // test, and the requests reached are not looked into.
            for (RequestBlock* at = QueueFirst(&shared); at != nullptr; at = QueueNext(at)) {
            }
        }
    });
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(outCount.load(), kThreads * kPerThread);
    // The total alone could hide one request seen twice and another lost.
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
    EXPECT_EQ(QueueCount(&shared), 0);
    EXPECT_EQ(QueueFirst(&shared), nullptr);
    EXPECT_EQ(hostemu::QueueMisuseCount(), 0u);
}

}  // namespace

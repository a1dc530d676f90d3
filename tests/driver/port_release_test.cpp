// Flush (kind 11) and cancel (kind 7) through Driver: requests taken back
// out of either queue of a port without being completed.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "driver/port_support.h"
#include "host/region.h"
#include "hostemu/queues.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

// A port with one unit, a frame in flight (its read in sentQueue) and reads
// waiting in pendingQueue, as many as asked.
struct QueuedPort {
    OpenedPort open;
    std::deque<RequestBlock> requests;  // stable addresses
    std::vector<RequestBlock*> sent;
    std::vector<RequestBlock*> pending;
    uint16_t values[8][2] = {};
};

void Fill(DriverHost& host, QueuedPort& port, int sent, int pending) {
    port.open = OpenWithUnit(host);
    for (int i = 0; i < sent + pending; ++i) {
        port.requests.push_back(TwoWordRead(host, port.open.index, 0, port.values[i]));
        RequestBlock* request = &port.requests.back();
        host.Submit(*request);
        if (i < sent) {
            host.AdvanceClock(100);  // the poll tick frames it
            port.sent.push_back(request);
        } else {
            port.pending.push_back(request);
        }
    }
    for (RequestBlock* request : port.sent) ASSERT_EQ(hostemu::QueueOf(request), &port.open.record->sentQueue);
    for (RequestBlock* request : port.pending) ASSERT_EQ(hostemu::QueueOf(request), &port.open.record->pendingQueue);
}

struct FlushCase {
    const char* name;
    int sent;
    int pending;
};

class Flush : public ::testing::TestWithParam<FlushCase> {};

TEST_P(Flush, ReleasesEveryQueuedRequestAndCompletesOnlyItself) {
    const FlushCase& c = GetParam();
    DriverHost host;
    QueuedPort port;
    Fill(host, port, c.sent, c.pending);
    // A released request keeps the status it has; the host reads it as left.
    uint32_t stamps[8] = {};
    for (size_t i = 0; i < port.requests.size(); ++i) {
        port.requests[i].status = 321;
        stamps[i] = port.requests[i].stamp;
    }
    int completions = host.CompletionCount();

    RequestBlock flush = host.Request(kFlush).Port(port.open.index);
    host.Submit(flush);
    EXPECT_EQ(+flush.status, 0);
    EXPECT_EQ(flush.busy, 0);
    EXPECT_EQ(host.CompletionCount(flush), 1);
    EXPECT_EQ(host.CompletionCount(), completions + 1);

    for (size_t i = 0; i < port.requests.size(); ++i) {
        const RequestBlock& request = port.requests[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(request.busy, 0);
        EXPECT_EQ(+request.hostError, 8194);
        EXPECT_EQ(+request.status, 321);
        EXPECT_EQ(+request.stamp, stamps[i]);
        EXPECT_EQ(hostemu::QueueOf(&request), nullptr);
        EXPECT_EQ(host.CompletionCount(request), 0);
    }
    EXPECT_EQ(QueueCount(&port.open.record->pendingQueue), 0);
    EXPECT_EQ(QueueCount(&port.open.record->sentQueue), 0);
}

const FlushCase kFlushCases[] = {
    {"BothQueuesEmpty", 0, 0},
    {"PendingOnly", 0, 3},
    {"SentOnly", 1, 0},
    {"BothQueues", 1, 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, Flush, ::testing::ValuesIn(kFlushCases),
                         CaseName());

// Cancel: the queued record itself, submitted again with kind 7.
enum class Target { kPending, kSent, kAnswered, kRefused };

struct CancelCase {
    const char* name;
    Target target;
    bool removed;
};

class Cancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(Cancel, RemovesFromEitherQueueWithoutCompleting) {
    const CancelCase& c = GetParam();
    DriverHost host;
    QueuedPort port;
    Fill(host, port, 1, 2);
    RequestBlock* target = nullptr;
    uint16_t values[2] = {};
    RequestBlock finished = TwoWordRead(host, port.open.index, 0, values);
    switch (c.target) {
        case Target::kPending: target = port.pending[0]; break;
        case Target::kSent: target = port.sent[0]; break;
        case Target::kAnswered:
            // The frame in flight is answered: its read completes.
            host.Delivered(port.open.index, TwoWordAnswer());
            target = port.sent[0];
            ASSERT_EQ(host.CompletionCount(*target), 1);
            ASSERT_EQ(+target->status, 0);
            break;
        case Target::kRefused:
            finished.unit = 3;  // not registered: completed at once with 22
            host.Submit(finished);
            ASSERT_EQ(host.CompletionCount(finished), 1);
            target = &finished;
            break;
    }

    target->kind = kCancel;
    int32_t result = host.Submit(*target);
    EXPECT_EQ((result & 0xFF) != 0, c.removed);
    EXPECT_EQ(+target->status, c.removed ? 0 : 19);
    EXPECT_EQ(target->busy, 0);
    EXPECT_EQ(+target->hostError, 0);  // no translation
    EXPECT_EQ(host.CompletionCount(*target), 0);
    EXPECT_EQ(hostemu::QueueOf(target), nullptr);

    // Only the cancelled request left its queue.
    for (RequestBlock* other : port.pending) {
        if (other != target) {
            EXPECT_EQ(hostemu::QueueOf(other), &port.open.record->pendingQueue);
        }
    }
    int16_t sentLeft = c.target == Target::kSent || c.target == Target::kAnswered ? 0 : 1;
    EXPECT_EQ(QueueCount(&port.open.record->sentQueue), sentLeft);
}

const CancelCase kCancelCases[] = {
    {"FromPendingQueue", Target::kPending, true},
    {"FromSentQueue", Target::kSent, true},
    {"AlreadyAnswered", Target::kAnswered, false},
    {"AlreadyRefused", Target::kRefused, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Cancel, ::testing::ValuesIn(kCancelCases),
                         CaseName());

}  // namespace
}  // namespace test
}  // namespace kaltry

/*
 * Keeps request queues in memory so that queue code can run without the host. A queue's address is
 * looked up in a small static table: the first call that names it claims a free slot, and later
 * calls work on the items stored there, never on the queue object itself. The C functions and the
 * test helpers share this table, so QueueContents sees what the code under test appended. Claims,
 * contents and the check result last until ResetFakeRegion, which separates one test from the
 * next.
 */
#include "tests/codec/fake_region.h"

#include "host/region.h"

namespace codec_test {
namespace {

struct FakeQueue {
    RequestQueue* queue;
    RequestBlock* items[kFakeQueueRoom];
    int count;
};

constexpr int kFakeQueues = 8;
FakeQueue queues[kFakeQueues];
int16_t channelCheckResult = 0;
int channelCheckCalls = 0;

// The whole table is searched for an existing claim before a free slot is taken, so one queue
// cannot hold two slots. Gives null once all eight belong to other queues.
FakeQueue* Find(RequestQueue* queue) {
    for (FakeQueue& fake : queues) {
        if (fake.queue == queue) return &fake;
    }
    for (FakeQueue& fake : queues) {
        if (fake.queue == nullptr) {
            fake.queue = queue;
            fake.count = 0;
            return &fake;
        }
    }
    return nullptr;
}

// Closes the gap from the front, so the order stays oldest first: taking index 1 out of A, B, C
// leaves A, C. The index must lie below count.
void RemoveAt(FakeQueue* fake, int index) {
    for (int i = index; i + 1 < fake->count; ++i) fake->items[i] = fake->items[i + 1];
    --fake->count;
}

}  // namespace

void ResetFakeRegion() {
    for (FakeQueue& fake : queues) {
        fake.queue = nullptr;
        fake.count = 0;
    }
    channelCheckResult = 0;
    channelCheckCalls = 0;
}

void SetChannelCheckResult(int16_t result) { channelCheckResult = result; }
int ChannelCheckCalls() { return channelCheckCalls; }

int QueueContents(RequestQueue* queue, RequestBlock** out, int room) {
    FakeQueue* fake = Find(queue);
    int n = 0;
    for (; n < fake->count && n < room; ++n) out[n] = fake->items[n];
    return n;
}

}  // namespace codec_test

using codec_test::Find;
using codec_test::FakeQueue;

extern "C" {

void KALTRY_CALL QueueAppend(RequestQueue* queue, RequestBlock* request) {
    FakeQueue* fake = Find(queue);
    if (fake->count < codec_test::kFakeQueueRoom) fake->items[fake->count++] = request;
}

RequestBlock* KALTRY_CALL QueueTakeFirst(RequestQueue* queue) {
    FakeQueue* fake = Find(queue);
    if (fake->count == 0) return nullptr;
    RequestBlock* first = fake->items[0];
    codec_test::RemoveAt(fake, 0);
    return first;
}

int16_t KALTRY_CALL QueueRemove(RequestQueue* queue, RequestBlock* request) {
    FakeQueue* fake = Find(queue);
    for (int i = 0; i < fake->count; ++i) {
        if (fake->items[i] == request) {
            codec_test::RemoveAt(fake, i);
            return 1;
        }
    }
    return 0;
}

int16_t KALTRY_CALL QueueCount(RequestQueue* queue) { return static_cast<int16_t>(Find(queue)->count); }

RequestBlock* KALTRY_CALL QueueFirst(RequestQueue* queue) {
    FakeQueue* fake = Find(queue);
    return fake->count == 0 ? nullptr : fake->items[0];
}

// No queue is passed, so the slots are searched in table order and the first match decides. The
// last request of a queue has no successor and gives null.
RequestBlock* KALTRY_CALL QueueNext(RequestBlock* request) {
    for (FakeQueue& fake : codec_test::queues) {
        for (int i = 0; i < fake.count; ++i) {
            if (fake.items[i] == request) return i + 1 < fake.count ? fake.items[i + 1] : nullptr;
        }
    }
    return nullptr;
}

int16_t KALTRY_CALL ChannelCheck(ChannelHandle) {
    ++codec_test::channelCheckCalls;
    return codec_test::channelCheckResult;
}

int32_t KALTRY_CALL ParameterGetInt(const char*, const char*, int32_t defaultValue) { return defaultValue; }

// The port table's teardown reaches it; nothing here installs a routine.
int16_t KALTRY_CALL ChannelSetReceiver(ChannelHandle, ReceiveRoutinePtr, int16_t, int16_t) { return 0; }

}  // extern "C"

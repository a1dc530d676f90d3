#include "port/port_table.h"

#include "host/region.h"
#include "host/service.h"
#include "platform/mutex.h"

namespace kaltry {
namespace slots {
std::atomic<PortRecord*> records[portLimit] = {};
std::atomic<uint32_t> generations[portLimit] = {};
std::atomic<int> closing{0};
}  // namespace slots

namespace {

enum class SlotUse : uint8_t { kFree, kOpening, kOpen, kClosing };

// Everything here is read and written under the table lock.
struct Slot {
    SlotUse use;
    PortRecord* record;          // the record opening, open or closing here
    bool channelKnown;           // the open has its channel
    ReceiveRoutinePtr receiver;  // installed on the channel, or null
    ChannelHandle channel;
};

// A close's last part. A slot closing has one, which frees it; one whose
// slot was taken again does not.
struct Teardown {
    bool used;
    bool freesSlot;
    int16_t slot;
    uintptr_t owner;  // the thread that runs it; 0 once it runs
    PortTeardown calls;
};

// Each closing slot has one teardown, and a slot is taken again only while
// no more than portLimit teardowns wait: twice portLimit always have room.
constexpr int kTeardownLimit = 2 * portLimit;

Mutex tableLock;
Slot table[portLimit];
Teardown teardowns[kTeardownLimit];

// Another port that uses the channel: one opening on it or open. -1: none.
int UserOf(ChannelHandle channel, int except) {
    for (int i = 0; i < portLimit; ++i) {
        const Slot& slot = table[i];
        bool live = slot.use == SlotUse::kOpen || (slot.use == SlotUse::kOpening && slot.channelKnown);
        if (i != except && live && slot.receiver != nullptr && slot.channel == channel) return i;
    }
    return -1;
}

void Publish(int slot, PortRecord* record) {
    slots::records[slot].store(record);
    slots::generations[slot].fetch_add(1);
}

// A closing slot whose teardown waits for its thread, which the teardown
// then leaves taken. -1: none.
int TakeClosingSlot(PortTeardown* stop) {
    if (slots::closing.load() > portLimit) return -1;
    for (Teardown& teardown : teardowns) {
        if (!teardown.used || !teardown.freesSlot || teardown.owner == 0) continue;
        teardown.freesSlot = false;
        *stop = teardown.calls;
        return teardown.slot;
    }
    return -1;
}

}  // namespace

int ClaimSlot(PortRecord* record, int32_t* status, PortTeardown* stop) {
    MutexGuard guard(tableLock);
    *stop = PortTeardown{{kNoTimer, kNoTimer, kNoTimer}, 0, false};
    int free = -1;
    for (int i = 0; i < portLimit; ++i) {
        const Slot& slot = table[i];
        if ((slot.use == SlotUse::kOpening || slot.use == SlotUse::kOpen) && slot.record == record) {
            *status = KALTRY_STATUS_UNSUPPORTED;
            return -1;
        }
        if (free < 0 && slot.use == SlotUse::kFree) free = i;
    }
    if (free < 0) free = TakeClosingSlot(stop);
    if (free < 0) {
        *status = KALTRY_STATUS_NO_PORT_SLOT;
        return -1;
    }
    table[free] = Slot{SlotUse::kOpening, record, false, nullptr, 0};
    *status = KALTRY_STATUS_OK;
    return free;
}

void NoteChannel(int slot, ChannelHandle channel, ReceiveRoutinePtr receiver) {
    MutexGuard guard(tableLock);
    table[slot].channel = channel;
    table[slot].receiver = receiver;
    table[slot].channelKnown = true;
}

void EnterPort(int slot, PortRecord* record) {
    MutexGuard guard(tableLock);
    table[slot].use = SlotUse::kOpen;
    Publish(slot, record);
}

int WithdrawPort(int slot, const PortTeardown& calls, uintptr_t owner) {
    MutexGuard guard(tableLock);
    Slot& entry = table[slot];
    if (entry.use == SlotUse::kOpen) Publish(slot, nullptr);
    entry.use = SlotUse::kClosing;
    int place = 0;
    while (teardowns[place].used) ++place;
    teardowns[place] = Teardown{true, true, static_cast<int16_t>(slot), owner, calls};
    slots::closing.fetch_add(1);
    return place;
}

// The receive routine is removed only when no other port uses the channel
// now. An open on the same channel that comes while the removal is under
// way installs its routine at the same time, and the host may carry the two
// out in either order: once the removal has returned, the routine of any
// port that uses the channel is installed again.
void RunTeardown(int place) {
    Teardown teardown;
    {
        MutexGuard guard(tableLock);
        teardowns[place].owner = 0;
        teardown = teardowns[place];
    }
    PortTeardown& calls = teardown.calls;
    // The slot taken again holds a port that may use the channel too.
    const int except = teardown.freesSlot ? teardown.slot : -1;
    if (calls.removeReceiver) {
        MutexGuard guard(tableLock);
        if (UserOf(calls.channel, except) >= 0) calls.removeReceiver = false;
    }
    for (TimerId timer : calls.timers) {
        if (timer != kNoTimer) DeleteTimer(timer);
    }
    int user = -1;
    ReceiveRoutinePtr routine = nullptr;
    if (calls.removeReceiver) {
        ChannelSetReceiver(calls.channel, nullptr, teardown.slot, KALTRY_RECEIVER_MODE);
        MutexGuard guard(tableLock);
        user = UserOf(calls.channel, except);
        if (user >= 0) routine = table[user].receiver;
    }
    if (user >= 0) ChannelSetReceiver(calls.channel, routine, static_cast<int16_t>(user), KALTRY_RECEIVER_MODE);
    MutexGuard guard(tableLock);
    // Taken again since the teardown started: the slot is the new port's.
    if (teardowns[place].freesSlot) table[teardown.slot] = Slot{};
    teardowns[place] = Teardown{};
    slots::closing.fetch_sub(1);
}

bool RunTeardownsOf(uintptr_t thread) {
    bool ran = false;
    for (;;) {
        int place = -1;
        {
            MutexGuard guard(tableLock);
            for (int i = 0; i < kTeardownLimit && place < 0; ++i) {
                if (teardowns[i].used && teardowns[i].owner == thread) place = i;
            }
        }
        if (place < 0) return ran;
        RunTeardown(place);
        ran = true;
    }
}

}  // namespace kaltry

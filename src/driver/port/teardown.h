// The last part of a close: deleting the port's timers, removing its receive
// routine and giving its slot free.
//
// These calls are made without the port lock. A host's DeleteTimer may wait
// for a running routine of its timer, and its ChannelSetReceiver for a
// running receive routine; such a routine may itself be waiting for the port
// lock. Made under the lock, the two would wait for each other for ever.
// Outside it the routine gets the lock, finds its port gone and returns.
//
// A close made from a completion or trace routine still holds the lock: its
// teardown waits until the thread has left its last port lock. Its slot is
// given free at once, so that the routine can open a line again; until the
// teardown is done a late expiry of an old timer may then reach the port
// opened in the slot, which it treats as one more tick or time-out. A
// close made at the top keeps its slot claimed until the teardown, which
// follows at once, is done.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

struct PortTeardown {
    TimerId transmitTimer;
    TimerId pollTimer;
    TimerId responseTimer;
    ChannelHandle channel;
    int16_t slot;
    bool removeReceiver;
};

// A teardown that is put off (lockStillHeld) finds its slot given free
// already; one done at once gives it free when it is done.

// The teardown of a port whose lock the caller has just left, or, when the
// caller still holds that lock, once it has left its last port lock.
void TearDownPort(const PortTeardown& teardown, bool lockStillHeld);

// The teardowns this thread put off. Run whenever it has left its last
// port lock.
void RunPendingTeardowns();

// An open has installed a receive routine on the channel: a pending teardown
// of an earlier port on the same channel no longer removes it.
void KeepReceiverOf(ChannelHandle channel);

}  // namespace kaltry

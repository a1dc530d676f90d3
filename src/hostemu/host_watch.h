// Watching the host calls with which a driver lets go of a port: DeleteTimer
// and ChannelSetReceiver. A test hands over a watcher that runs on the
// calling thread at the start of each such call, before the call does
// anything, so that it can look at the moment of the call (is a port lock
// held? which port's routines are still installed?), make the call wait
// for something of its own, or record it.
//
// A host's DeleteTimer may also take a while, as one that waits for its
// timer thread does: SetDeleteTimerDelay makes every DeleteTimer wait that
// long (real time) after the watcher and before the timer is deleted.
//
// A host that frees a port's memory once its close has completed wants its
// ChannelSetReceiver(null) to return only once no receive routine of the
// channel is running (any more) on another thread; a routine running on the
// calling thread is never waited for, or the close made from inside it
// would wait for itself. SetReceiverRemovalWaits turns that on for the
// channel layer (off after a reset); the wait is bounded, and one that ran
// out is counted (ReceiverRemovalGaveUp).
//
// Safe against calls from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "host/records.h"

namespace hostemu {

enum class WatchedCall : uint8_t {
    kDeleteTimer,
    kSetReceiver,
};

struct WatchedHostCall {
    WatchedCall call;
    TimerId timer;              // kDeleteTimer
    ChannelHandle channel;      // kSetReceiver
    ReceiveRoutinePtr routine;  // kSetReceiver: null removes
    int16_t portIndex;          // kSetReceiver
};

using HostCallWatcher = std::function<void(const WatchedHostCall& call)>;

// Replaces the watcher; an empty one watches nothing. It must not be
// replaced while a call may be running it.
void WatchHostCalls(HostCallWatcher watcher);
// Called by DeleteTimer and ChannelSetReceiver themselves.
void NoteWatchedCall(const WatchedHostCall& call);

void SetDeleteTimerDelay(std::chrono::microseconds delay);
// Waits for the delay (called by DeleteTimer after the watcher).
void DelayDeleteTimer();

constexpr std::chrono::milliseconds kReceiverRemovalBound{5000};
void SetReceiverRemovalWaits(bool waits);
bool ReceiverRemovalWaits();
// Removals that stopped waiting at kReceiverRemovalBound.
int ReceiverRemovalGaveUp();
void NoteReceiverRemovalGaveUp();

void ResetHostWatch();

}  // namespace hostemu

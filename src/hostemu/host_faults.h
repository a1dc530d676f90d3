// Failures of the host's own operations, on demand: the Nth call of one
// operation fails, once or from then on. A sweep fails the first call, then
// the second, and so on, until a run makes fewer calls than N and nothing is
// left to fail.
//
// How each operation fails:
//   kChannelOpen          returns kFailedOpenStatus; nothing is opened
//   kChannelSetReceiver   returns 1; the routine installed before stays
//   kChannelWriteShort    writes all but the last character, returns that count
//   kChannelWriteZero     writes nothing, returns 0
//   kChannelReadError     returns kFailedReadStatus, stores nothing, keeps the characters
//   kChannelReadOverrun   reads as asked, then reports one character more than the room
//   kChannelCheck         returns 1
//   kCreateTimer          returns -1; no timer is made
//   kStartTimer           returns -1; the timer is left as it was (one not running is not armed)
//   kQueueRemoveNotFound  returns 0 ("not there"); the queue is left as it is
//   kSerialDriversOpen    returns 0 (no serial drivers)
//   kParameterGetInt      returns the default it was given (the value cannot be read)
//
// Counting and arming are safe against calls from any thread.
#pragma once

#include <cstdint>

namespace hostemu {

enum class HostOperation : uint8_t {
    kChannelOpen,
    kChannelSetReceiver,
    kChannelWriteShort,
    kChannelWriteZero,
    kChannelReadError,
    kChannelReadOverrun,
    kChannelCheck,
    kCreateTimer,
    kQueueRemoveNotFound,
    kSerialDriversOpen,
    kParameterGetInt,
    kStartTimer,
};

constexpr int kHostOperationCount = 12;
constexpr int16_t kFailedOpenStatus = 5;
constexpr int16_t kFailedReadStatus = 9;

// From now on, the nth call (1: the next) of the operation fails; with
// persistent, every call after it fails too. Restarts the operation's count.
void FailNthCall(HostOperation operation, int nth, bool persistent);
// No operation fails any more; the counts restart.
void ClearHostFaults();

// Called by the operation itself: counts the call and says whether it fails.
bool HostCallFails(HostOperation operation);

// Calls counted and failures injected since the operation was last armed
// or cleared.
int HostCallCount(HostOperation operation);
int HostFailureCount(HostOperation operation);

const char* HostOperationName(HostOperation operation);

}  // namespace hostemu

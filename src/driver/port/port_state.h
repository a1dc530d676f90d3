// What the driver keeps for each port slot beside the host's record: which
// of the port's timers are running, and where the exchange in flight stands
// with the channel. Cleared at every open and close of the slot; read and
// changed only with the port lock held.
#pragma once

#include <cstdint>

#include "codec/frame_end.h"
#include "codec/wire.h"
#include "host/records.h"

namespace kaltry {

// One request of a grouped frame as BuildFrame framed it: its registers and
// the place of its first item among the frame's items.
struct GroupMember {
    const RequestBlock* request;
    int32_t address;
    int16_t count;
    int16_t firstItem;
};

// The requests of the grouped frame in flight, in frame order. A request of
// count 0 names no register and is not kept; every other one brings at least
// one item, so the members of a frame always fit.
struct FramedGroup {
    int16_t memberCount;
    GroupMember members[wire::kGroupItemMax];
};

struct PortState {
    // The poll and transmit timers were started and have not fired since.
    // A running one is never started again, so that a host whose StartTimer
    // restarts a running timer cannot push its expiry back for good.
    bool pollRunning;
    bool transmitRunning;
    // The frame in sentQueue has been written to the channel at least once:
    // only then can characters that arrive answer it.
    bool frameWritten;
    // A ChannelRead failed: the characters it left in the channel cannot be
    // told apart from an answer. Until a transmission has read the channel
    // empty, whatever arrives is read and thrown away.
    bool channelSuspect;
    // How far the check has read the collection in rxBuffer: while
    // rxLength equals checkedLength, the check of those characters stopped
    // at scan (no ETX CR before it, and the sum of what lies before it), and
    // the next check goes on from there.
    int16_t checkedLength;
    FrameScan scan;
    // What the grouped frame in flight asked for, so that the values of its
    // answer are handed out without reading the frame back from txBuffer.
    FramedGroup group;
};

// The state of the slot that the record occupies (by its portIndex).
PortState& StateOf(const PortRecord* port);

// StateOf for a long routine that uses the state many times: its address is
// worked out once and kept. Left to itself, the compiler works the address
// out again (a multiply and an add) at every use, for want of registers.
inline PortState& StateKept(const PortRecord* port) {
    PortState* state = &StateOf(port);
    asm("" : "+r"(state));
    return *state;
}

// Back to nothing running and nothing in flight.
void ClearPortState(const PortRecord* port);

// Starts the poll timer with the poll period unless it is running.
void StartPollTimer(PortRecord* port);
// The same, for a caller that has the port's state at hand.
void StartPollTimer(PortRecord* port, PortState& state);
// Starts the transmit timer with the delay unless it is running.
void StartTransmitTimer(PortRecord* port, int32_t delayMs);
void StartTransmitTimer(PortRecord* port, PortState& state, int32_t delayMs);
// Starts the response time-out afresh, also when it is running: stopped,
// then started, so that a host whose StartTimer leaves a running timer
// running gives a transmission its full time-out too.
void RestartResponseTimer(PortRecord* port);

}  // namespace kaltry

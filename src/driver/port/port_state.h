// What the driver keeps for each port slot beside the host's record: which
// of the port's timers run, where the exchange in flight stands with the
// channel, and what the frame in flight asked for. Cleared at every open
// and close of the slot; read and changed only with the port lock held.
#pragma once

#include <cstdint>

#include "codec/frame_end.h"
#include "codec/wire.h"
#include "host/records.h"

namespace kaltry {

// One request of a grouped frame as it was framed: its registers and the
// place of its first item among the frame's items.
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
    // The poll and transmit timers were started and have not fired since. A
    // running one is not started again, so that a host whose StartTimer
    // restarts a running timer cannot push its expiry back for good. A start
    // the host refused leaves it not running, to be started again at the
    // next occasion; so does the response timer (responseToStart).
    bool pollRunning;
    bool transmitRunning;
    bool responseToStart;
    // Back-to-back sending: the transmit timer runs for the gap after an
    // exchange, and readyToSend is 0 meanwhile; the expiry makes the port
    // ready again and sends the next frame.
    bool gapPending;
    // The frame in sentQueue has been written to the channel at least once:
    // only then can characters that arrive answer it.
    bool frameWritten;
    // A ChannelRead failed and the channel could not be read empty: what
    // arrives until a transmission has read it empty is thrown away.
    bool channelSuspect;
    // The kind and data type of the request that heads the frame in flight,
    // as they were when it was built: a host may rewrite the kind of a queued
    // record (to cancel it) while the frame is on the line.
    int8_t frameKind;
    int8_t frameDataType;
    // How far the check has read the collection in rxBuffer: while rxLength
    // equals checkedLength, the check stopped at scan, and goes on from there.
    int16_t checkedLength;
    FrameScan scan;
    FramedGroup group;
};

extern PortState portStates[KALTRY_PORT_LIMIT];

inline PortState& StateOfSlot(int slot) { return portStates[static_cast<unsigned>(slot) % KALTRY_PORT_LIMIT]; }
// The state of the slot the record occupies (by its portIndex).
inline PortState& StateOf(const PortRecord* port) { return StateOfSlot(port->portIndex); }

}  // namespace kaltry

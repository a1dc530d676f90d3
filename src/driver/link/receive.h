// The receiving half of the exchange engine.
#pragma once

#include <cstdint>

#include "codec/frame_end.h"
#include "host/records.h"
#include "port/engine.h"
#include "port/port_state.h"

namespace kaltry {

// What CheckResponse finds in the collected characters: a verdict of its
// own, not a driver status (the receive path decides the status from it).
enum CheckResult : int16_t {
    kCheckComplete,    // complete, checksum holds
    kCheckIncomplete,  // no ETX CR yet
    kCheckMismatch,    // unusable: wrong or unreadable checksum
};

// ReceiveRoutine: port/engine.h.
void ReceiveResponse(PortRecord* port);
// Request kind 8: the host has the driver read the port's channel itself.
// The request is not completed; busy is cleared once the read is done.
int32_t ReceivePoll(RequestBlock* request);
// The shortest text that can end a response: checksum digits, ETX, CR and
// two characters before them. Fewer characters are not looked at.
constexpr int16_t kShortestResponse = 6;

// The check of rxBuffer's first length characters goes on where an earlier
// check of the same collection stopped (scan: where it stopped and the sum
// so far; {0, 0} for a new collection), so that an answer arriving in many
// pieces is read once, not once per piece. Leaves in scan where this check
// stopped.
CheckResult CheckResponse(PortRecord* port, int16_t length, FrameScan& scan);
void CompleteSentRequests(PortRecord* port);
// The same, on the port's state, which the caller has at hand.
void CompleteSentRequests(PortRecord* port, const PortState& state);
void DecodeRead(PortRecord* port);
void DistributeWords(PortRecord* port);
void AcknowledgeWrite(PortRecord* port);
// The same steps for the frame whose first request (first, of sentQueue) the
// caller has taken already, with the port's state at hand.
void DecodeRead(PortRecord* port, RequestBlock* first, const PortState& state);
void DistributeWords(PortRecord* port, RequestBlock* first, const PortState& state);

// Reads everything that waits in the port's channel and throws it away
// (rxLength becomes 0). Returns false, and marks the channel suspect, when a
// read failed: its characters are still in the channel.
bool DiscardWaiting(PortRecord* port);
bool DiscardWaiting(PortRecord* port, PortState& state);

}  // namespace kaltry

// The receiving half of the exchange engine.
#pragma once

#include <cstdint>

#include "codec/frame_end.h"
#include "host/records.h"
#include "port/port_entry.h"
#include "port/port_state.h"

namespace kaltry {

// What CheckResponse finds in the collected characters: a verdict of its
// own, not a driver status (the receive path decides the status from it).
enum CheckResult : int16_t {
    kCheckComplete,    // complete, checksum holds
    kCheckIncomplete,  // no ETX CR yet
    kCheckMismatch,    // unusable: wrong or unreadable checksum
};

// The receive path, with the port lock held (link/exchange.h).
void ReceiveResponse(const PortContext& ctx);
// The shortest text that can end a response: checksum digits, ETX, CR and
// two characters before them. Fewer characters are not looked at.
constexpr int16_t kShortestResponse = 6;

// The check of rxBuffer's first length characters goes on where an earlier
// check of the same collection stopped (scan: where it stopped and the sum
// so far; {0, 0} for a new collection), so that an answer arriving in many
// pieces is read once, not once per piece. Leaves in scan where this check
// stopped.
CheckResult CheckResponse(PortRecord* port, int16_t length, FrameScan& scan);
// Decodes the answer into the requests the frame in flight answers, by the
// kind and data type its head had when it was built, and completes them,
// last of all; stops when a completion closed the port.
void CompleteSentRequests(const PortContext& ctx);
// The steps of that decode for the frame headed by first.
void DistributeWords(const PortContext& ctx, RequestBlock* first);
void AcknowledgeWrite(PortRecord* port);

// Reads everything that waits in the port's channel and throws it away
// (rxLength becomes 0). Returns false, and marks the channel suspect, when a
// read failed: its characters are still in the channel.
bool DiscardWaiting(const PortContext& ctx);

}  // namespace kaltry

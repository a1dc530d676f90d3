// Back-to-back sending: when an exchange ends and requests wait, the next
// frame goes out after the inter-frame gap instead of at the next poll
// tick. It goes out the way every frame goes out: the transmit timer is
// started for the gap, and its routine builds the frame and hands it to the
// transmit step (after transmitDelay, when there is one). One frame stays
// in flight; retransmissions stay on the poll tick.
#pragma once

#include "config/params.h"
#include "port/port_entry.h"

namespace kaltry {

// With the port lock held, after an exchange has ended (its requests
// completed, the port ready to send). Nothing happens while sending is
// paced by the tick, when nothing waits, or when a completion closed the
// port.
void StartGapTimer(const PortContext& ctx, int32_t gapMs);
inline void SendNextWhenWaiting(const PortContext& ctx) {
    const int32_t gap = BackToBackGapMs();
    if (gap != kPacedByTick) StartGapTimer(ctx, gap);
}

}  // namespace kaltry

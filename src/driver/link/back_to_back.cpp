// Starting the transmit timer for the gap after an exchange.
#include "link/back_to_back.h"

#include "host/region.h"
#include "host/service.h"
#include "port/port_timers.h"

namespace kaltry {

void StartGapTimer(const PortContext& ctx, int32_t gapMs) {
    AssertPortLockHeld(ctx.port);
    if (!StillOpen(ctx)) return;
    PortRecord* port = ctx.port;
    if (port->readyToSend == 0 || QueueCount(&port->sentQueue) != 0) return;
    if (QueueCount(&port->pendingQueue) == 0) return;
    PortState& state = *ctx.state;
    // A transmit timer still running from an idle tick (a transmit delay is
    // set) would send before the gap has passed: it is stopped and started
    // for the gap, which a host whose StartTimer leaves a running timer
    // running also carries out.
    if (state.transmitRunning && !state.gapPending) {
        StopTimer(port->transmitTimer);
        state.transmitRunning = false;
    }
    StartTransmitTimer(ctx, gapMs);
    // Until the gap's end the port is not ready to send, so that no poll
    // tick writes a frame in the gap. A start the host refused leaves the
    // frame to the next tick.
    state.gapPending = state.transmitRunning;
    if (state.gapPending) port->readyToSend = 0;
}

}  // namespace kaltry

// Writing the frame in flight to the line.
#include "link/transmit.h"

#include "host/region.h"
#include "host/status.h"
#include "link/back_to_back.h"
#include "link/exchange.h"
#include "link/receive.h"
#include "port/port_timers.h"
#include "port/trace.h"

namespace kaltry {
namespace {

// BuildFrame leaves txLength 0 when the requests in sentQueue cannot be put
// on the line (nothing to frame, or the channel check before a unit probe
// failed); the status it recorded says why. Such a frame is never written:
// its requests are completed with that status and the port stays ready for
// the next frame. The response timer is left as it is, as it is after any
// other completion that does not come from the receive path.
bool HasFrame(const PortRecord* port) { return port->txLength > 0 && port->txLength <= kFrameCapacity; }

void CompleteUnsent(const PortContext& ctx) {
    // No frame without a reason: a frame that was not built cannot succeed.
    if (ctx.port->status == kStatusOk) ctx.port->status = kStatusUnsupported;
    ctx.port->readyToSend = 1;
    CompleteSentRequests(ctx);
    SendNextWhenWaiting(ctx);
}

}  // namespace

// The transmit timer runs for a transmit delay (the frame is built) or for
// the gap after an exchange: then the port is ready to send again, and the
// next frame (built now, unless a tick in the gap built it) goes out, after
// the transmit delay when there is one.
void RunTransmit(int16_t portIndex) {
    PortGuard guard(portIndex);
    if (guard.port() == nullptr) return;
    PortState& state = *guard.ctx().state;
    state.transmitRunning = false;
    if (state.gapPending) {
        state.gapPending = false;
        // A frame already on the line is the response timer's to retry.
        PortRecord* port = guard.port();
        if (!state.frameWritten || QueueCount(&port->sentQueue) == 0) port->readyToSend = 1;
        BuildAndSchedule(guard.ctx(), state);
        return;
    }
    SendFrame(guard.ctx());
}

void SendFrame(const PortContext& ctx) {
    AssertPortLockHeld(ctx.port);
    PortRecord* port = ctx.port;
    if (port->readyToSend == 0 || QueueCount(&port->sentQueue) == 0) return;
    if (!HasFrame(port)) {
        CompleteUnsent(ctx);
        return;
    }
    RestartResponseTimer(ctx);
    // Whatever waits in the channel now arrived before this write and cannot
    // answer it: a late answer to an earlier frame, or characters that a
    // failed read or a short write left behind.
    DiscardWaiting(ctx);
    int16_t written = ChannelWrite(port->channel, port->txBuffer, port->txLength);
    // Set before the trace: a trace mode that shows only failed exchanges
    // then shows a transmission only when the write was short.
    port->status = written == port->txLength ? kStatusOk : kStatusShortWrite;
    const char* label = port->retransmitPending == 1 ? kTraceRetransmit : kTraceTransmit;
    ++port->framesTransmitted;
    // From here on, characters that arrive can answer the frame.
    ctx.state->frameWritten = true;
    port->retransmitPending = 0;
    port->readyToSend = 0;
    PortTrace(port, label, port->txBuffer, port->txLength);
}

}  // namespace kaltry

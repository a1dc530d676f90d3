// Collecting a controller's answer and ending the exchange when it is
// complete and sound.
#include "config/params.h"
#include "host/region.h"
#include "host/service.h"
#include "host/status.h"
#include "link/back_to_back.h"
#include "link/exchange.h"
#include "link/receive.h"
#include "port/trace.h"

namespace kaltry {
namespace {

// The last write was short: the frame completes with 10. The characters
// that arrived are read and thrown away; left in the channel, they would be
// taken for the answer to the next frame.
void EndShortWrite(const PortContext& ctx) {
    DiscardWaiting(ctx);
    StopTimer(ctx.port->responseTimer);
    ctx.port->readyToSend = 1;
    CompleteSentRequests(ctx);
    SendNextWhenWaiting(ctx);
}

// More characters than rxBuffer holds: they are dropped and the frame
// completes with 325.
void EndOverflow(const PortContext& ctx) {
    ctx.port->status = kStatusRxOverflow;
    ctx.port->rxLength = 0;
    StopTimer(ctx.port->responseTimer);
    ctx.port->readyToSend = 1;
    CompleteSentRequests(ctx);
    SendNextWhenWaiting(ctx);
}

// The collected characters are dropped; the response timer keeps running
// and its expiry retries or ends the frame.
void DropBadResponse(PortRecord* port) {
    port->rxLength = 0;
    port->status = kStatusBadResponse;
    PortTrace(port, kTraceBadResponse, port->rxBuffer, 0);
}

// Characters collected while a frame waits in sentQueue that cannot answer
// it: the frame has not been written yet, or a failed read left older
// characters in the channel that could not be read away. They are dropped
// and complete nothing; in the second case the exchange records 320, as for
// a response that could not be used.
bool DroppedAsStale(const PortContext& ctx) {
    const PortState& state = *ctx.state;
    if (state.frameWritten && !state.channelSuspect) return false;
    if (QueueCount(&ctx.port->sentQueue) == 0) return false;
    if (!state.frameWritten) {
        ctx.port->rxLength = 0;
        return true;
    }
    DropBadResponse(ctx.port);
    return true;
}

// The answer is consumed. Characters that still arrive before the next
// transmission start a new collection; appended to this answer they would
// pass the check again and complete the next frame with it.
void EndGoodResponse(const PortContext& ctx) {
    PortRecord* port = ctx.port;
    ++port->framesReceived;
    port->status = kStatusOk;
    StopTimer(port->responseTimer);
    PortTrace(port, kTraceOkResponse, port->rxBuffer, port->rxLength);
    if (!StillOpen(ctx)) return;
    port->readyToSend = 1;
    CompleteSentRequests(ctx);
    if (!StillOpen(ctx)) return;
    port->rxLength = 0;
    SendNextWhenWaiting(ctx);
}

}  // namespace

void ReceiveResponse(const PortContext& ctx) {
    PortRecord* port = ctx.port;
    PortState& state = *ctx.state;
    const bool extraDebug = ExtraDebugOn();

    if (port->status == kStatusShortWrite) {
        EndShortWrite(ctx);
        return;
    }
    // The host hands over the record as it is, and only a transmission sets
    // rxLength; a negative count would place the characters before rxBuffer.
    if (port->rxLength < 0) port->rxLength = 0;
    int16_t room = static_cast<int16_t>(kFrameCapacity - port->rxLength);
    if (room < 0) {
        EndOverflow(ctx);
        return;
    }

    int16_t collected = port->rxLength;
    int16_t count = room;
    int16_t result = ChannelRead(port->channel, port->rxBuffer + port->rxLength, &count);
    // A channel that hands over more than it was asked for has overrun the
    // collection: the characters cannot be trusted and the frame ends as an
    // overflow at once, before anything reads past the collected text.
    if (count > room) {
        EndOverflow(ctx);
        return;
    }
    // A negative count places nothing.
    if (count > 0) port->rxLength = static_cast<int16_t>(port->rxLength + count);

    if (extraDebug) PortTrace(port, kTraceRawResponse, port->rxBuffer, port->rxLength);
    if (result != 0) {
        // The characters stay in the channel, where they would pass for the
        // answer of whatever frame reads them next: the channel is read
        // empty now, and what arrives after that is collected as usual.
        DiscardWaiting(ctx);
        DropBadResponse(port);
        return;
    }
    if (count <= 0) return;
    if (DroppedAsStale(ctx)) return;

    // The earlier characters of this collection were checked already unless
    // the collection has started again since. The check goes on from where
    // it stopped and leaves where it stops now.
    const int16_t length = port->rxLength;
    if (collected == 0 || state.checkedLength != collected) state.scan = FrameScan{0, 0};
    CheckResult verdict = CheckResponse(port, length, state.scan);
    state.checkedLength = verdict == kCheckIncomplete && length >= kShortestResponse ? length : 0;
    switch (verdict) {
        case kCheckComplete: EndGoodResponse(ctx); break;
        case kCheckIncomplete:
            // Not complete yet: the next receive event appends to it.
            if (extraDebug) PortTrace(port, kTraceIncomplete, port->rxBuffer, port->rxLength);
            break;
        default: DropBadResponse(port); break;
    }
}

}  // namespace kaltry

// Collecting a controller's answer and ending the exchange when it is
// complete and sound.
#include "config/params.h"
#include "host/status.h"
#include "host/region.h"
#include "host/service.h"
#include "link/exchange.h"
#include "link/receive.h"
#include "platform/lock.h"
#include "port/open_port_guard.h"
#include "port/port_state.h"
#include "port/trace.h"

namespace kaltry {
namespace {

// The last write was short: the frame completes with 10. The characters
// that arrived are read and thrown away; left in the channel, they would be
// taken for the answer to the next frame.
[[gnu::noinline]] void EndShortWrite(PortRecord* port) {
    DiscardWaiting(port);
    CompleteSentRequests(port);
    StopTimer(port->responseTimer);
    port->readyToSend = 1;
}

// More characters than rxBuffer holds: they are dropped and the frame
// completes with 325.
[[gnu::noinline]] void EndOverflow(PortRecord* port) {
    port->status = kStatusRxOverflow;
    port->rxLength = 0;
    StopTimer(port->responseTimer);
    CompleteSentRequests(port);
    port->readyToSend = 1;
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
// characters in the channel, which cannot be told apart from the answer. They
// are dropped and complete nothing; after a failed read the exchange records
// 320, as for a response that could not be used.
bool DroppedAsStale(PortRecord* port, const PortState& state) {
    // The usual case first: the frame is on the line and the channel sound.
    if (state.frameWritten && !state.channelSuspect) return false;
    if (QueueCount(&port->sentQueue) == 0) return false;
    if (!state.frameWritten) {
        port->rxLength = 0;
        return true;
    }
    DropBadResponse(port);
    return true;
}

void EndGoodResponse(PortRecord* port, const PortState& state) {
    ++port->framesReceived;
    port->status = kStatusOk;
    StopTimer(port->responseTimer);
    PortTrace(port, kTraceOkResponse, port->rxBuffer, port->rxLength);
    CompleteSentRequests(port, state);
    port->readyToSend = 1;
    // The answer is consumed. Characters that still arrive before the next
    // transmission start a new collection; appended to this answer they
    // would pass the check again and complete the next frame with it.
    port->rxLength = 0;
}

// The receive path proper; the caller holds the port lock.
void Receive(PortRecord* port) {
    const bool extraDebug = ExtraDebugOn();

    if (port->status == kStatusShortWrite) {
        EndShortWrite(port);
        return;
    }
    // The host hands over the record as it is, and only a transmission sets
    // rxLength; a negative count would place the characters before rxBuffer.
    if (port->rxLength < 0) port->rxLength = 0;
    int16_t room = static_cast<int16_t>(kFrameCapacity - port->rxLength);
    if (room < 0) {
        EndOverflow(port);
        return;
    }

    int16_t collected = port->rxLength;
    int16_t count = room;
    int16_t result = ChannelRead(port->channel, port->rxBuffer + port->rxLength, &count);
    // A channel that hands over more than it was asked for has overrun the
    // collection: the characters cannot be trusted and the frame ends as an
    // overflow at once, before anything reads past the collected text.
    if (count > room) {
        EndOverflow(port);
        return;
    }
    // A negative count places nothing.
    if (count > 0) port->rxLength = static_cast<int16_t>(port->rxLength + count);

    if (extraDebug) PortTrace(port, kTraceRawResponse, port->rxBuffer, port->rxLength);
    if (result != 0) {
        // The characters stay in the channel, where they would pass for the
        // answer of whatever frame reads them next.
        StateOf(port).channelSuspect = true;
        DropBadResponse(port);
        return;
    }
    if (count <= 0) return;
    PortState& state = StateKept(port);
    if (DroppedAsStale(port, state)) return;

    // The earlier characters of this collection were checked already unless
    // the collection has started again since. The check goes on from where
    // it stopped and leaves where it stops now.
    const int16_t length = port->rxLength;
    if (collected == 0 || state.checkedLength != collected) state.scan = FrameScan{0, 0};
    CheckResult verdict = CheckResponse(port, length, state.scan);
    state.checkedLength = verdict == kCheckIncomplete && length >= kShortestResponse ? length : 0;
    switch (verdict) {
        case kCheckComplete: EndGoodResponse(port, state); break;
        case kCheckIncomplete:
            // Not complete yet: the next receive event appends to it.
            if (extraDebug) PortTrace(port, kTraceIncomplete, port->rxBuffer, port->rxLength);
            break;
        default: DropBadResponse(port); break;
    }
}

}  // namespace

// The guard holds the port lock for the whole receive path. The count is
// taken under it, where the statistics request copies and clears it, so
// that no call is lost between the two.
[[gnu::flatten]] void KALTRY_CALL ReceiveRoutine(int16_t portIndex) {
    OpenPortGuard guard(portIndex);
    PortRecord* port = guard.port();
    if (port == nullptr) return;
    ++port->receiveInterrupts;
    Receive(port);
}

void ReceiveResponse(PortRecord* port) {
    PortLockGuard guard(port);
    Receive(port);
}

}  // namespace kaltry

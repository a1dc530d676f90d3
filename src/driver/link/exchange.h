// The exchange engine's steps that the host's routines run with a port
// index (entry/routines.h), and the labels it hands to the trace routine.
#pragma once

#include <cstdint>

#include "config/timing.h"
#include "port/request_call.h"

namespace kaltry {

// The poll tick: builds the next frame when none is in flight, then lets
// the transmit step send whatever is ready.
void RunPollTick(int16_t portIndex);
// The transmit timer's expiry: the transmit step.
void RunTransmit(int16_t portIndex);
// The response time-out: a retransmission while the budget lasts, else the
// end of the exchange.
void RunResponseTimeout(int16_t portIndex);
// The channel has characters for the port. The guard holds the port lock
// for the whole receive path; the count is taken under it, where the
// statistics request copies and clears it, so that no call is lost between
// the two.
void ReceiveResponse(const PortContext& ctx);
inline void RunReceive(int16_t portIndex) {
    PortGuard guard(portIndex);
    PortRecord* port = guard.port();
    if (port == nullptr) return;
    ++port->receiveInterrupts;
    ReceiveResponse(guard.ctx());
}
// Request kind 8: the host has the driver read the port's channel itself.
// The request is not completed; busy is cleared once the read is done.
int32_t ReceivePoll(RequestCall& call);

constexpr char kTraceTransmit[] = "Transmit";
constexpr char kTraceRetransmit[] = "ReTransmit";
constexpr char kTraceOkResponse[] = "OK RESPONSE";
constexpr char kTraceBadResponse[] = "Bad Response";
constexpr char kTraceRawResponse[] = "Raw Response";
constexpr char kTraceIncomplete[] = "Resp Message not complete";

}  // namespace kaltry

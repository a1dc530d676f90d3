// The labels the exchange engine hands to the port's trace routine.
#pragma once

#include "config/timing.h"

namespace kaltry {

constexpr char kTraceTransmit[] = "Transmit";
constexpr char kTraceRetransmit[] = "ReTransmit";
constexpr char kTraceOkResponse[] = "OK RESPONSE";
constexpr char kTraceBadResponse[] = "Bad Response";
constexpr char kTraceRawResponse[] = "Raw Response";
constexpr char kTraceIncomplete[] = "Resp Message not complete";

}  // namespace kaltry

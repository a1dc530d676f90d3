// Settings and texts shared by the two halves of the exchange engine.
#pragma once

#include <cstdint>

#include "config/info.h"
#include "host/records.h"

namespace kaltry {

// The poll timer's period: one frame at most is built per tick.
constexpr int32_t kPollPeriodMs = 100;

// Labels handed to the port's trace routine.
constexpr char kTraceTransmit[] = "Transmit";
constexpr char kTraceRetransmit[] = "ReTransmit";
constexpr char kTraceOkResponse[] = "OK RESPONSE";
constexpr char kTraceBadResponse[] = "Bad Response";
constexpr char kTraceRawResponse[] = "Raw Response";
constexpr char kTraceIncomplete[] = "Resp Message not complete";

// The information block's timings are 16-bit signed milliseconds, widened
// with their sign for the timer service.
inline int32_t ResponseTimeoutMs() { return static_cast<int16_t>(InfoBlock().responseTimeout); }
inline int32_t TransmitDelayMs() { return static_cast<int16_t>(InfoBlock().transmitDelay); }

// The retry budget is the low byte of retryLimit, read as a signed number.
inline int8_t RetryBudget() { return static_cast<int8_t>(InfoBlock().retryLimit & 0xFF); }

}  // namespace kaltry

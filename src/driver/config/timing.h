// The exchange's timing: the poll period, and the information block's
// time-out, transmit delay and retry budget as the engine uses them.
#pragma once

#include <cstdint>

#include "config/info.h"

namespace kaltry {

// The poll timer's period: one frame at most is built per tick.
constexpr int32_t kPollPeriodMs = 100;

// The information block's timings are 16-bit signed milliseconds, widened
// with their sign for the timer service.
inline int32_t ResponseTimeoutMs() { return static_cast<int16_t>(InfoBlock().responseTimeout); }
inline int32_t TransmitDelayMs() { return static_cast<int16_t>(InfoBlock().transmitDelay); }

// The retry budget is the low byte of retryLimit, read as a signed number.
inline int8_t RetryBudget() { return static_cast<int8_t>(InfoBlock().retryLimit & 0xFF); }

}  // namespace kaltry

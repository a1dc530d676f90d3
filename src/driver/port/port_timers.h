// Starting a port's timers, with the port lock held.
#pragma once

#include <cstdint>

#include "port/port_entry.h"

namespace kaltry {

// Starts the poll timer with the poll period unless it is running.
void StartPollTimer(const PortContext& ctx);
// Starts the transmit timer with the delay unless it is running.
void StartTransmitTimer(const PortContext& ctx, int32_t delayMs);
// Starts the response time-out afresh, also when it is running: stopped,
// then started, so that a host whose StartTimer leaves a running timer
// running gives a transmission its full time-out too.
void RestartResponseTimer(const PortContext& ctx);

}  // namespace kaltry

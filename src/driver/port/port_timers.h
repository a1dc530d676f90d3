// Starting a port's timers, with the port lock held.
#pragma once

#include <cstdint>

#include "config/timing.h"
#include "host/service.h"
#include "port/port_entry.h"

namespace kaltry {

// Starts the poll timer with the poll period unless it is running.
inline void StartPollTimer(const PortContext& ctx) {
    AssertPortLockHeld(ctx.port);
    if (ctx.state->pollRunning) return;
    ctx.state->pollRunning = StartTimer(ctx.port->pollTimer, kPollPeriodMs) != kTimerNotStarted;
}

// Starts the transmit timer with the delay unless it is running.
inline void StartTransmitTimer(const PortContext& ctx, int32_t delayMs) {
    AssertPortLockHeld(ctx.port);
    if (ctx.state->transmitRunning) return;
    ctx.state->transmitRunning = StartTimer(ctx.port->transmitTimer, delayMs) != kTimerNotStarted;
}

// Starts the response time-out (its own routine, which has just run, arms
// the retry's this way).
inline void StartResponseTimer(const PortContext& ctx) {
    AssertPortLockHeld(ctx.port);
    ctx.state->responseToStart = StartTimer(ctx.port->responseTimer, ResponseTimeoutMs()) == kTimerNotStarted;
}

// Starts the response time-out afresh, also when it is running: stopped,
// then started, so that a host whose StartTimer leaves a running timer
// running gives a transmission its full time-out too.
inline void RestartResponseTimer(const PortContext& ctx) {
    StopTimer(ctx.port->responseTimer);
    StartResponseTimer(ctx);
}

}  // namespace kaltry

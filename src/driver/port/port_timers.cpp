#include "port/port_timers.h"

#include "config/timing.h"
#include "host/service.h"

namespace kaltry {

void StartPollTimer(const PortContext& ctx) {
    AssertPortLockHeld(ctx.port);
    if (ctx.state->pollRunning) return;
    ctx.state->pollRunning = StartTimer(ctx.port->pollTimer, kPollPeriodMs) != kTimerNotStarted;
}

void StartTransmitTimer(const PortContext& ctx, int32_t delayMs) {
    AssertPortLockHeld(ctx.port);
    if (ctx.state->transmitRunning) return;
    ctx.state->transmitRunning = StartTimer(ctx.port->transmitTimer, delayMs) != kTimerNotStarted;
}

void RestartResponseTimer(const PortContext& ctx) {
    AssertPortLockHeld(ctx.port);
    StopTimer(ctx.port->responseTimer);
    ctx.state->responseToStart = StartTimer(ctx.port->responseTimer, ResponseTimeoutMs()) == kTimerNotStarted;
}

}  // namespace kaltry

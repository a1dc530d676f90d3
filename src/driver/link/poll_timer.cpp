// The poll tick: build the next frame when none is in flight, then let the
// transmit step send whatever is ready.
#include "host/region.h"
#include "link/build_frame.h"
#include "link/exchange.h"
#include "link/transmit.h"
#include "port/port_timers.h"

namespace kaltry {

// The whole tick holds the port lock. Only once the lock is held and the
// port is known to be still open is the timer re-armed: a tick that waited
// for the lock while the port was closed does nothing, and arms nothing.
void RunPollTick(int16_t portIndex) {
    PortGuard guard(portIndex);
    if (guard.port() == nullptr) return;
    const PortContext& ctx = guard.ctx();
    PortState& state = *ctx.state;
    // The timer has fired, so it is no longer running. Re-armed first and
    // always: once the first admitted request has started it, the poll timer
    // ticks until the port is closed.
    state.pollRunning = false;
    StartPollTimer(ctx);
    // A response time-out the host could not start is started now.
    if (state.responseToStart && QueueCount(&ctx.port->sentQueue) != 0) RestartResponseTimer(ctx);
    // While an inter-frame gap runs the port is not ready to send: a tick
    // may build the next frame, and the gap's end writes it.
    BuildAndSchedule(ctx, state);
}

// A transmit timer that is still running from an earlier tick is left to
// run: restarting it at every tick would keep a delay of a poll period or
// more from ever elapsing.
void ScheduleTransmit(const PortContext& ctx, BuildOutcome built) {
    int32_t delay = TransmitDelayMs();
    if (delay != 0) {
        StartTransmitTimer(ctx, delay);
        return;
    }
    if (built != BuildOutcome::kIdle) SendFrame(ctx);
}

}  // namespace kaltry

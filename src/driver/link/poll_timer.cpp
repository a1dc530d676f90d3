// The poll tick: build the next frame when none is in flight, then let the
// transmit step send whatever is ready.
#include "link/build_frame.h"
#include "host/service.h"
#include "link/exchange.h"
#include "link/transmit.h"
#include "port/open_port_guard.h"
#include "port/port_state.h"

namespace kaltry {

// The whole tick holds the port lock. Only once the lock is held and the
// port is known to be still open is the timer re-armed: a tick that waited
// for the lock while the port was closed does nothing, and arms nothing.
[[gnu::flatten]] void KALTRY_CALL PollTimerRoutine(int16_t portIndex) {
    OpenPortGuard guard(portIndex);
    PortRecord* port = guard.port();
    if (port == nullptr) return;
    // The timer has fired, so it is no longer running. Re-armed first and
    // always: once the first admitted request has started it, the poll timer
    // ticks until the port is closed.
    PortState& state = StateKept(port);
    state.pollRunning = false;
    StartPollTimer(port, state);
    // The build runs under the tick's lock. A new frame has not been written
    // yet: nothing that arrives answers it.
    BuildOutcome built = BuildNextFrame(port, state);
    if (built == BuildOutcome::kBuilt) state.frameWritten = false;
    ScheduleTransmit(port, state, built);
}

// A transmit timer that is still running from an earlier tick is left to
// run: restarting it at every tick would keep a delay of a poll period or
// more from ever elapsing.
void ScheduleTransmit(PortRecord* port) {
    int32_t delay = TransmitDelayMs();
    if (delay != 0) {
        StartTransmitTimer(port, delay);
        return;
    }
    SendFrame(port);
}

// The build has just counted sentQueue: empty when it found nothing to do,
// not empty when it built a frame or one is in flight.
void ScheduleTransmit(PortRecord* port, PortState& state, BuildOutcome built) {
    int32_t delay = TransmitDelayMs();
    if (delay != 0) {
        StartTransmitTimer(port, state, delay);
        return;
    }
    if (built != BuildOutcome::kIdle) SendWaitingFrame(port, state);
}

}  // namespace kaltry

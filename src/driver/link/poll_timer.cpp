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
void KALTRY_CALL PollTimerRoutine(int16_t portIndex) {
    OpenPortGuard guard(portIndex);
    PortRecord* port = guard.port();
    if (port == nullptr) return;
    // The timer has fired, so it is no longer running. Re-armed first and
    // always: once the first admitted request has started it, the poll timer
    // ticks until the port is closed.
    StateOf(port).pollRunning = false;
    StartPollTimer(port);
    // The build runs under the tick's lock; the transmit step looks at
    // sentQueue. A new frame has not been written yet: nothing that arrives
    // answers it.
    if (BuildFrameLocked(port) != 0) StateOf(port).frameWritten = false;
    ScheduleTransmit(port);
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

}  // namespace kaltry

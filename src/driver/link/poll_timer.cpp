// The poll tick: build the next frame when none is in flight, then let the
// transmit step send whatever is ready.
#include "link/build_frame.h"
#include "host/service.h"
#include "link/exchange.h"
#include "link/transmit.h"
#include "platform/lock.h"
#include "port/port_state.h"
#include "port/port_table.h"

namespace kaltry {

void KALTRY_CALL PollTimerRoutine(int16_t portIndex) {
    PortRecord* port = PortAt(portIndex);
    if (port == nullptr) return;
    PortLockGuard guard(port);
    // The timer has fired, so it is no longer running. Re-armed first and
    // always: once the first admitted request has started it, the poll timer
    // ticks until the port is closed.
    StateOf(port).pollRunning = false;
    StartPollTimer(port);
    // BuildFrame takes the port lock as well; the transmit step looks at
    // sentQueue.
    // A new frame has not been written yet: nothing that arrives answers it.
    if (BuildFrame(port) != 0) StateOf(port).frameWritten = false;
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

// The poll tick: build the next frame when none is in flight, then let the
// transmit step send whatever is ready.
#include "link/build_frame.h"
#include "host/service.h"
#include "link/exchange.h"
#include "link/transmit.h"
#include "port/port_table.h"

namespace kaltry {

void KALTRY_CALL PollTimerRoutine(int16_t portIndex) {
    PortRecord* port = PortAt(portIndex);
    if (port == nullptr) return;
    // Re-armed first and always: once the first admitted request has started
    // it, the poll timer ticks until the port is closed.
    StartTimer(port->pollTimer, kPollPeriodMs);
    // BuildFrame takes the port lock itself; its result is not needed here,
    // the transmit step looks at sentQueue.
    BuildFrame(port);
    ScheduleTransmit(port);
}

void ScheduleTransmit(PortRecord* port) {
    int32_t delay = TransmitDelayMs();
    if (delay != 0) {
        StartTimer(port->transmitTimer, delay);
        return;
    }
    TransmitRoutine(port->portIndex);
}

}  // namespace kaltry

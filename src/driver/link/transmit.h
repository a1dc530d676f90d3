// The timer-driven half of the exchange engine.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "port/engine.h"

namespace kaltry {

// PollTimerRoutine, TransmitRoutine and ResponseTimerRoutine: port/engine.h.
void ScheduleTransmit(PortRecord* port);
// The transmit step: writes the frame in flight when the port is ready to
// send. The transmit timer's routine runs it; so does a poll tick without a
// transmit delay.
void SendFrame(PortRecord* port);

}  // namespace kaltry

// The timer-driven half of the exchange engine.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "link/build_frame.h"
#include "port/engine.h"
#include "port/port_state.h"

namespace kaltry {

// PollTimerRoutine, TransmitRoutine and ResponseTimerRoutine: port/engine.h.
void ScheduleTransmit(PortRecord* port);
// The same after a build that told what sentQueue holds.
void ScheduleTransmit(PortRecord* port, PortState& state, BuildOutcome built);
// The transmit step: writes the frame in flight when the port is ready to
// send. The transmit timer's routine runs it; so does a poll tick without a
// transmit delay.
void SendFrame(PortRecord* port);
// The transmit step for a caller that knows sentQueue is not empty.
void SendWaitingFrame(PortRecord* port, PortState& state);

}  // namespace kaltry

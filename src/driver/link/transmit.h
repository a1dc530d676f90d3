// The timer-driven half of the exchange engine.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "link/build_frame.h"
#include "port/port_entry.h"

namespace kaltry {

// After a build that told what sentQueue holds: the transmit timer when
// there is a delay, else the transmit step at once.
void ScheduleTransmit(const PortContext& ctx, BuildOutcome built);
// Builds the next frame when none is in flight, then schedules its
// transmission: the poll tick's work, and the end of an inter-frame gap's.
// state is the port's (*ctx.state), which the caller holds already.
inline void BuildAndSchedule(const PortContext& ctx, PortState& state) {
    // A new frame has not been written yet: nothing that arrives answers it.
    BuildOutcome built = BuildNextFrame(ctx);
    if (built == BuildOutcome::kBuilt) state.frameWritten = false;
    ScheduleTransmit(ctx, built);
}
// The transmit step: writes the frame in flight when the port is ready to
// send and sentQueue holds its requests.
void SendFrame(const PortContext& ctx);

}  // namespace kaltry

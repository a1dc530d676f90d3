// The timer-driven half of the exchange engine.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

void KALTRY_CALL PollTimerRoutine(int16_t portIndex);
void KALTRY_CALL TransmitRoutine(int16_t portIndex);
void KALTRY_CALL ResponseTimerRoutine(int16_t portIndex);
void ScheduleTransmit(PortRecord* port);

}  // namespace kaltry

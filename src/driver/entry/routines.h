// The routines an open hands to the host: the poll, response and transmit
// timer routines and the receive routine. Each runs the engine's step for
// the port and then whatever its thread put off meanwhile.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

void KALTRY_CALL PollTimerRoutine(int16_t portIndex);
void KALTRY_CALL ResponseTimerRoutine(int16_t portIndex);
void KALTRY_CALL TransmitRoutine(int16_t portIndex);
void KALTRY_CALL ReceiveRoutine(int16_t portIndex);

}  // namespace kaltry

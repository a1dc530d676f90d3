// The exchange engine's routines, as a port open hands them to the host:
// the three timer routines to the timer service, the receive routine to the
// channel. The engine (link/) defines them; the port lifecycle only needs
// their addresses, so that the ports sit beneath the engine.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

void KALTRY_CALL PollTimerRoutine(int16_t portIndex);
void KALTRY_CALL TransmitRoutine(int16_t portIndex);
void KALTRY_CALL ResponseTimerRoutine(int16_t portIndex);
void KALTRY_CALL ReceiveRoutine(int16_t portIndex);

}  // namespace kaltry

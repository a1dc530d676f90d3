// Placeholder until the transmit cycle lands.
#include "link/transmit.h"

namespace kaltry {

void KALTRY_CALL PollTimerRoutine(int16_t) {}
void KALTRY_CALL TransmitRoutine(int16_t) {}
void KALTRY_CALL ResponseTimerRoutine(int16_t) {}
void ScheduleTransmit(PortRecord*) {}

}  // namespace kaltry

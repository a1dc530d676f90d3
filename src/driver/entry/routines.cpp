#include "entry/routines.h"

#include "entry/put_off_run.h"
#include "link/exchange.h"

namespace kaltry {

void KALTRY_CALL PollTimerRoutine(int16_t portIndex) {
    RunPollTick(portIndex);
    RunPutOffWork();
}

void KALTRY_CALL ResponseTimerRoutine(int16_t portIndex) {
    RunResponseTimeout(portIndex);
    RunPutOffWork();
}

void KALTRY_CALL TransmitRoutine(int16_t portIndex) {
    RunTransmit(portIndex);
    RunPutOffWork();
}

void KALTRY_CALL ReceiveRoutine(int16_t portIndex) {
    RunReceive(portIndex);
    RunPutOffWork();
}

}  // namespace kaltry

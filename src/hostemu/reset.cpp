/*
 * Runs the parts' own reset routines one after another on the calling thread. No lock spans the
 * sequence, so a driver routine running meanwhile could meet some parts already cleared and others
 * still holding old state.
 */
#include "hostemu/reset.h"

#include "hostemu/channels.h"
#include "hostemu/host_faults.h"
#include "hostemu/host_service.h"
#include "hostemu/host_watch.h"
#include "hostemu/memory_channel.h"
#include "hostemu/parameters.h"
#include "hostemu/queues.h"
#include "hostemu/recorder.h"
#include "hostemu/serial_layer.h"
#include "hostemu/virtual_clock.h"

namespace hostemu {

void ResetHostEmulation() {
    ResetChannels();
    RemoveMemoryChannels();
    ResetHostService();
    ResetVirtualClock();
    ResetRecorder();
    ClearParameters();
    ClearParameterLookups();
    ResetSerialLayer();
    ResetQueueState();
    ClearHostFaults();
    ResetHostWatch();
}

}  // namespace hostemu

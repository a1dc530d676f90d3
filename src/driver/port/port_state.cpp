/*
 * Keeps one state per port slot and gates timer starts on it: a set poll or transmit flag turns
 * further starts away, while the response timer has no flag and restarts on each call.
 */
#include "port/port_state.h"

#include "host/service.h"
#include "config/timing.h"
#include "port/port_table.h"

namespace kaltry {
namespace {

PortState portStates[portLimit];

}  // namespace

// An index of -1 becomes 65535 before the remainder, so the subscript is never negative.
PortState& StateOf(const PortRecord* port) { return portStates[static_cast<uint16_t>(port->portIndex) % portLimit]; }

// Finds the slot through portIndex, which an open must therefore set first.
void ClearPortState(const PortRecord* port) { StateOf(port) = PortState{}; }

void StartPollTimer(PortRecord* port) { StartPollTimer(port, StateOf(port)); }

void StartPollTimer(PortRecord* port, PortState& state) {
    if (state.pollRunning) return;
    state.pollRunning = true;
    StartTimer(port->pollTimer, kPollPeriodMs);
}

void RestartResponseTimer(PortRecord* port) {
    StopTimer(port->responseTimer);
    StartTimer(port->responseTimer, ResponseTimeoutMs());
}

void StartTransmitTimer(PortRecord* port, int32_t delayMs) { StartTransmitTimer(port, StateOf(port), delayMs); }

void StartTransmitTimer(PortRecord* port, PortState& state, int32_t delayMs) {
    // While the timer runs, a new delayMs is dropped, even a shorter one.
    if (state.transmitRunning) return;
    state.transmitRunning = true;
    StartTimer(port->transmitTimer, delayMs);
}

}  // namespace kaltry

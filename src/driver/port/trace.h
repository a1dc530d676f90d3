#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// A port with a trace routine: the trace as its trace mode allows.
void TraceAsModeAllows(PortRecord* port, const char* text, const void* buffer, int16_t length);

// Hands a trace to the host's trace routine as the port's trace mode allows:
// every call in KALTRY_TRACE_EVERY_FRAME (0), only while the port's status
// is nonzero in KALTRY_TRACE_FAILED_ONLY (2), none in any other mode. Most
// ports have no trace routine: for them nothing else is looked at.
inline void PortTrace(PortRecord* port, const char* text, const void* buffer, int16_t length) {
    if (__builtin_expect(port->traceRoutine != nullptr, 0)) TraceAsModeAllows(port, text, buffer, length);
}

}  // namespace kaltry

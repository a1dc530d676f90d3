/*
 * Decides from a port's trace mode and status whether to call its trace routine, which PortTrace
 * has already found non-null.
 */
#include "port/trace.h"

#include "host/status.h"

namespace kaltry {

void TraceAsModeAllows(PortRecord* port, const char* text, const void* buffer, int16_t length) {
    TraceRoutine routine = port->traceRoutine;
    bool shown = port->traceMode == KALTRY_TRACE_EVERY_FRAME ||
                 (port->traceMode == KALTRY_TRACE_FAILED_ONLY && port->status != kStatusOk);
    if (shown) routine(text, buffer, length);
}

}  // namespace kaltry

#include "port/trace.h"

namespace kaltry {

void PortTrace(PortRecord* port, const char* text, const void* buffer, int16_t length) {
    TraceRoutine routine = port->traceRoutine;
    if (routine == nullptr) return;
    if (port->traceMode == 0 || (port->traceMode == 2 && port->status != 0)) routine(text, buffer, length);
}

}  // namespace kaltry

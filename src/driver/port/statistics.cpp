// The port's statistics image (request kind 14) and the trace hook
// (request kind 15).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "entry/complete.h"
#include "port/lifecycle.h"

namespace kaltry {

// The image runs from the first counter to the end of the statistics area;
// the counters are its first kCounterBytes, the names follow them.
namespace {
uint8_t* StatisticsImage(PortRecord* port) { return reinterpret_cast<uint8_t*>(port) + offsetof(PortRecord, timeoutCount); }
}  // namespace

int32_t PortStatistics(PortRecord* port, RequestBlock* request) {
    std::memcpy(request->data, StatisticsImage(port), kStatisticsBytes);
    // The caller's copy holds the counts from before; the names stay.
    if (request->unit != 0) std::memset(StatisticsImage(port), 0, kCounterBytes);
    return CompleteRequest(request);
}

// The host passes its trace routine in onComplete. The request is not
// completed; the result is the record's address.
int32_t TraceHook(PortRecord* port, RequestBlock* request) {
    port->traceRoutine = reinterpret_cast<TraceRoutine>(reinterpret_cast<void (*)()>(request->onComplete));
    port->traceMode = static_cast<uint8_t>(request->unit & 0xFF);
    request->busy = 0;
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(port));
}

}  // namespace kaltry

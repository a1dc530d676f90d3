// The port's statistics image (request kind 14) and the trace hook
// (request kind 15).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/complete.h"
#include "port/lifecycle.h"

namespace kaltry {

// The image runs from the first counter to the end of the statistics area;
// the counters are its first kCounterBytes, the names follow them.
namespace {
uint8_t* StatisticsImage(PortRecord* port) { return reinterpret_cast<uint8_t*>(port) + offsetof(PortRecord, timeoutCount); }
}  // namespace

// Copied and cleared under the port lock, where the engine counts: a count
// the engine adds is either in the copy or kept for the next one, never lost
// between the two. The request completes once the lock is left.
int32_t PortStatistics(RequestCall& call) {
    RequestBlock* request = call.request;
    {
        RequestGuard guard(call);
        PortRecord* port = guard.port();
        if (port == nullptr) return NotEntered(guard, call);
        std::memcpy(request->data, StatisticsImage(port), kStatisticsBytes);
        // The caller's copy holds the counts from before; the names stay.
        if (request->unit != 0) std::memset(StatisticsImage(port), 0, kCounterBytes);
    }
    return CompleteRequest(request);
}

// The host passes its trace routine in onComplete. The request is not
// completed; the result is the record's address. Written under the port
// lock, under which the engine reads them for every trace.
int32_t TraceHook(RequestCall& call) {
    RequestBlock* request = call.request;
    RequestGuard guard(call);
    PortRecord* port = guard.port();
    if (port == nullptr) return NotEntered(guard, call);
    port->traceRoutine = reinterpret_cast<TraceRoutine>(reinterpret_cast<void (*)()>(request->onComplete));
    port->traceMode = static_cast<uint8_t>(request->unit & 0xFF);
    request->busy = 0;
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(port));
}

}  // namespace kaltry

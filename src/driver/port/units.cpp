// The unit table: registration (request kind 3) and removal (request kind 10).
#include "port/units.h"

#include "config/params.h"
#include "config/timing.h"
#include "host/complete.h"
#include "host/status.h"
#include "port/lifecycle.h"
#include "port/port_timers.h"
#include "port/put_off.h"

namespace kaltry {
namespace {

constexpr int kNoEntry = -1;

// The first entry that is free or already holds the address. Because a free
// entry ends the scan too, an address registered again finds its old entry
// only when no free entry lies before it.
int FindUnitEntry(const PortRecord* port, int16_t address) {
    for (int i = 0; i < port->unitCount; ++i) {
        const UnitEntry& entry = port->unitTable[i];
        if (entry.inUse == 0 || entry.address == address) return i;
    }
    return kNoEntry;
}

}  // namespace

// The unit table, the retry budget and the response timer change under the
// port lock, so that no admission reads an entry while it is being filled.
// The station was read from the probe block during the call.
int32_t RegisterUnit(RequestCall& call) {
    RequestBlock* request = call.request;
    {
        RequestGuard guard(call);
        PortRecord* port = guard.port();
        if (port == nullptr) return NotEntered(guard, call);
        int found = FindUnitEntry(port, call.station);
        if (found != kNoEntry) {
            UnitEntry& entry = port->unitTable[found];
            entry.address = call.station;
            entry.failures = 0;
            entry.inUse = 1;
            entry.port = request->port;
            entry.blockBytes = CurrentParameters().maxBits / 8;
            request->unit = static_cast<int16_t>(found);

            // A probe restarts the response time-out of whatever exchange is
            // in flight and gives it its full retries again.
            port->retriesLeft = RetryBudget();
            RestartResponseTimer(guard.ctx());
            AdmitRequest(guard.ctx(), request);
            return 0;
        }
    }
    request->status = kStatusUnitTableFull;
    return CompleteRequest(request);
}

// Removal releases every queued request of the port, for whatever unit; an
// index outside the table changes no entry but releases them all the same.
// The removal request itself completes once the lock is left.
int32_t RemoveUnit(RequestCall& call) {
    RequestBlock* request = call.request;
    {
        RequestGuard guard(call);
        PortRecord* port = guard.port();
        if (port == nullptr) return NotEntered(guard, call);
        int16_t unit = request->unit;
        if (unit >= 0 && unit < port->unitCount && port->unitTable[unit].inUse != 0) port->unitTable[unit].inUse = 0;
        ReleaseQueuedRequests(port);
        ReleasePutOffFor(request->port, guard.ctx().generation);
    }
    return CompleteRequest(request);
}

}  // namespace kaltry

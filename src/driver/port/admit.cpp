// Admission of unit requests to the pending queue, and the per-unit count of
// unanswered exchanges applied when the exchange engine completes them.
#include "config/info.h"
#include "entry/complete.h"
#include "host/status.h"
#include "host/region.h"
#include "host/service.h"
#include "config/timing.h"
#include "port/open_port_guard.h"
#include "port/port_state.h"
#include "port/units.h"

namespace kaltry {
namespace {

bool IsRegisteredUnit(const PortRecord* port, int16_t unit) {
    return unit >= 0 && unit < port->unitCount && port->unitTable[unit].inUse != 0;
}

// Its callers hold the port lock already (the admission's guard, the unit
// registration's).
inline __attribute__((always_inline)) void AdmitLocked(PortRecord* port, RequestBlock* request) {
    if (!IsRegisteredUnit(port, request->unit)) {
        // Completed inside the lock: the host's onComplete runs with it held.
        request->status = kStatusBadUnit;
        CompleteRequest(request);
        return;
    }
    QueueAppend(&port->pendingQueue, request);
    // Only when it is not running already: admissions that come faster than
    // the poll period must not keep pushing the tick back.
    StartPollTimer(port);
}

}  // namespace

void AdmitToPort(RequestBlock* request) {
    OpenPortGuard guard(request->port);
    if (guard.port() == nullptr) {
        CompleteAsBadPort(request);
        return;
    }
    AdmitRequest(guard.port(), request);
}

void AdmitToPort(RequestBlock* request, int32_t index, PortRef found) {
    {
        OpenPortGuard guard(index, found);
        if (guard.port() != nullptr) {
            AdmitLocked(guard.port(), request);
            return;
        }
    }
    // Closed since, and perhaps opened again: as a lookup now finds it.
    AdmitToPort(request);
}

void AdmitRequest(PortRecord* port, RequestBlock* request) { AdmitLocked(port, request); }

// Called with the port lock held, once per answered request, before its
// completion. Once the port's status turns 23 it stays 23 for the rest of
// the completion pass.
void SettleUnitStatus(PortRecord* port, RequestBlock* request) {
    int16_t unit = request->unit;
    // A request admitted before the port was closed and opened again with a
    // smaller table can name an entry that the table no longer has; it gets
    // the port's status and no entry is touched.
    if (unit >= 0 && unit < port->unitCount) {
        UnitEntry& entry = port->unitTable[unit];
        if (port->status == kStatusNoResponse) {
            int16_t before = entry.failures;
            entry.failures = static_cast<int16_t>(before + 1);
            if (before > static_cast<int16_t>(InfoBlock().retryLimit)) port->status = kStatusUnitFailing;
        } else {
            entry.failures = 0;
        }
    }
    request->status = port->status;
}

}  // namespace kaltry

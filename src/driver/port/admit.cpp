// Admission of unit requests to the pending queue, and the per-unit count of
// unanswered exchanges applied when the exchange engine completes them.
#include "config/info.h"
#include "host/complete.h"
#include "host/region.h"
#include "host/status.h"
#include "port/port_timers.h"
#include "port/units.h"

namespace kaltry {
namespace {

bool IsRegisteredUnit(const PortRecord* port, int16_t unit) {
    return unit >= 0 && unit < port->unitCount && port->unitTable[unit].inUse != 0;
}

}  // namespace

int32_t AdmitToPort(RequestCall& call) {
    RequestGuard guard(call);
    if (guard.port() == nullptr) return NotEntered(guard, call);
    AdmitRequest(guard.ctx(), call.request);
    return 0;
}

void AdmitRequest(const PortContext& ctx, RequestBlock* request) {
    AssertPortLockHeld(ctx.port);
    if (!IsRegisteredUnit(ctx.port, request->unit)) {
        // Completed inside the lock: the host's onComplete runs with it held.
        request->status = kStatusBadUnit;
        CompleteRequest(request);
        return;
    }
    QueueAppend(&ctx.port->pendingQueue, request);
    // Only when it is not running already: admissions that come faster than
    // the poll period must not keep pushing the tick back.
    StartPollTimer(ctx);
}

// Called with the port lock held, once per answered request, before its
// completion. Once the port's status turns 23 it stays 23 for the rest of
// the completion pass.
void SettleUnitStatus(PortRecord* port, RequestBlock* request) {
    AssertPortLockHeld(port);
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

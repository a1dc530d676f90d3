// Entering an open port from a routine the host runs with a port index (a
// timer or receive routine) or from a request.
//
// The guard looks the port up, takes its lock, and then checks again, under
// the lock, that the slot still holds the same open port. A routine that
// waited for the lock while the port was closed (and perhaps opened again)
// finds that it no longer does: port() is null and no lock is held.
//
// Every routine the host runs starts here, so the usual way through (the
// port is open and stays so) is written out where it is used; only the
// case of a port closed meanwhile leaves it.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "platform/lock.h"
#include "port/port_table.h"

namespace kaltry {

class OpenPortGuard {
public:
    explicit OpenPortGuard(int32_t index) : OpenPortGuard(index, LookUpPortToLock(index)) {}
    // found: what a lookup of index (LookUpPort or LookUpPortToLock) gave
    // the caller a moment ago, so that it is not looked up twice.
    inline __attribute__((always_inline)) OpenPortGuard(int32_t index, PortRef found) : hold_{nullptr, nullptr} {
        if (found.record == nullptr) return;
        PortLockHold hold = PortLockEnter(found.record, index);
        if (!StillThere(index, found)) {
            LeaveStale(hold);
            return;
        }
        hold_ = hold;
    }
    inline __attribute__((always_inline)) ~OpenPortGuard() {
        if (hold_.port != nullptr) PortLockLeave(hold_);
    }
    OpenPortGuard(const OpenPortGuard&) = delete;
    OpenPortGuard& operator=(const OpenPortGuard&) = delete;

    // Null when the port was not open, or was closed before its lock was had.
    PortRecord* port() const { return hold_.port; }

private:
    // The slot no longer holds the port found: its lock is left at once.
    static void LeaveStale(PortLockHold hold);

    PortLockHold hold_;  // port null: no lock held
};

}  // namespace kaltry

// Entering an open port from a routine the host runs with a port index (a
// timer or receive routine) or from a request.
//
// The guard looks the port up, takes its lock, and then checks again, under
// the lock, that the slot still holds the same open port. A routine that
// waited for the lock while the port was closed (and perhaps opened again)
// finds that it no longer does: port() is null and no lock is held.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "platform/lock.h"

namespace kaltry {

class OpenPortGuard {
public:
    explicit OpenPortGuard(int32_t index);
    ~OpenPortGuard();
    OpenPortGuard(const OpenPortGuard&) = delete;
    OpenPortGuard& operator=(const OpenPortGuard&) = delete;

    PortRecord* port() const { return port_; }

private:
    PortRecord* port_;
    PortLockHold hold_;
};

}  // namespace kaltry

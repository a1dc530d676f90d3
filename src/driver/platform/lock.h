// The per-port recursive lock. The Windows build keeps a critical section in
// the record's lock bytes; the POSIX build keeps a recursive mutex per port
// slot beside the record (a mutex would sit misaligned in the packed record).
#pragma once

#include "host/records.h"

namespace kaltry {

void PortLockInit(PortRecord* port);
void PortLockEnter(PortRecord* port);
void PortLockLeave(PortRecord* port);

class PortLockGuard {
public:
    explicit PortLockGuard(PortRecord* port) : port_(port) { PortLockEnter(port_); }
    ~PortLockGuard() { PortLockLeave(port_); }
    PortLockGuard(const PortLockGuard&) = delete;
    PortLockGuard& operator=(const PortLockGuard&) = delete;

private:
    PortRecord* port_;
};

}  // namespace kaltry

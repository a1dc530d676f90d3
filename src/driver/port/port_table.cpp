#include "port/port_table.h"

#include "platform/global_lock.h"

namespace kaltry {

PortRecord* portTable[portLimit] = {};

namespace {

bool claimed[portLimit] = {};
uint32_t generations[portLimit] = {};

bool InRange(int32_t index) { return index >= 0 && index < portLimit; }

}  // namespace

PortRecord* PortAt(int32_t index) { return LookUpPort(index).record; }

PortRef LookUpPort(int32_t index) {
    if (!InRange(index)) return PortRef{nullptr, 0};
    GlobalLockGuard guard(kTableLock);
    return PortRef{portTable[index], generations[index]};
}

bool SamePort(const PortRef& a, const PortRef& b) { return a.record == b.record && a.generation == b.generation; }

int ClaimFreeSlot() {
    GlobalLockGuard guard(kTableLock);
    for (int i = 0; i < portLimit; ++i) {
        if (portTable[i] == nullptr && !claimed[i]) {
            claimed[i] = true;
            return i;
        }
    }
    return -1;
}

void EnterPort(int slot, PortRecord* port) {
    GlobalLockGuard guard(kTableLock);
    portTable[slot] = port;
    claimed[slot] = false;
    ++generations[slot];
}

void ReleaseClaim(int slot) {
    GlobalLockGuard guard(kTableLock);
    claimed[slot] = false;
}

void WithdrawPort(int slot, bool keepClaim) {
    GlobalLockGuard guard(kTableLock);
    portTable[slot] = nullptr;
    claimed[slot] = keepClaim;
    ++generations[slot];
}

}  // namespace kaltry

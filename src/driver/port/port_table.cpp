#include "port/port_table.h"

#include <atomic>

#include "platform/global_lock.h"

namespace kaltry {
namespace slots {
std::atomic<PortRecord*> records[portLimit] = {};
std::atomic<uint32_t> generations[portLimit] = {};
}  // namespace slots

namespace {

using slots::generations;
using slots::records;

// Read and written only under the table lock.
bool claimed[portLimit] = {};

// Table lock held: the slot's record becomes port, in a new generation.
void Change(int slot, PortRecord* port) {
    generations[slot].fetch_add(1);  // odd: changing
    records[slot].store(port);
    generations[slot].fetch_add(1);  // even again
}

}  // namespace

PortRef LookUpChangingPort(int32_t index) {
    for (int tries = 0; tries < 4; ++tries) {
        uint32_t before = generations[index].load();
        PortRecord* record = records[index].load();
        if ((before & 1u) == 0 && generations[index].load() == before) return PortRef{record, before};
    }
    // Under the lock no slot changes, and its generation is even.
    GlobalLockGuard guard(kTableLock);
    return PortRef{records[index].load(), generations[index].load()};
}

int ClaimFreeSlot() {
    GlobalLockGuard guard(kTableLock);
    for (int i = 0; i < portLimit; ++i) {
        if (records[i].load() == nullptr && !claimed[i]) {
            claimed[i] = true;
            return i;
        }
    }
    return -1;
}

void EnterPort(int slot, PortRecord* port) {
    GlobalLockGuard guard(kTableLock);
    Change(slot, port);
    claimed[slot] = false;
}

void ReleaseClaim(int slot) {
    GlobalLockGuard guard(kTableLock);
    claimed[slot] = false;
}

void WithdrawPort(int slot, bool keepClaim) {
    GlobalLockGuard guard(kTableLock);
    Change(slot, nullptr);
    claimed[slot] = keepClaim;
}

}  // namespace kaltry

// The table of open ports, indexed by port index.
//
// Choosing a free slot and claiming it is one step under the table lock, and
// so is freeing it at close: no other open or close can come between. A
// claimed slot is kept from other opens while its open goes on, and is
// entered in portTable only when the open succeeded. Every entering or
// freeing of a slot starts a new generation of it, so that a routine that
// looked a port up before its close can tell, once it holds the port lock,
// that the slot no longer holds the same port, even when the same record
// has been opened there again.
//
// A lookup takes no lock: every routine the host runs looks its port up
// once or twice, and the slots change only at open and close. The changes
// are made under the table lock and bracket each slot's new record between
// two steps of its generation (odd while it changes), so a lookup that saw
// the same even generation before and after reading the record read a
// record and generation that belong together.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/records.h"

namespace kaltry {

constexpr int16_t portLimit = KALTRY_PORT_LIMIT;

// A port as a lookup found it.
struct PortRef {
    PortRecord* record;   // null: no open port at the index
    uint32_t generation;  // of the slot when it was looked up
};

// The slots, written only under the table lock (by the routines below) and
// read by the lookups without it.
namespace slots {
extern std::atomic<PortRecord*> records[portLimit];
extern std::atomic<uint32_t> generations[portLimit];
}  // namespace slots

// A lookup that met the slot changing: tried again a few times, then under
// the table lock, so that a thread of higher priority never spins while the
// thread that changes the slot cannot run.
PortRef LookUpChangingPort(int32_t index);

inline PortRef LookUpPort(int32_t index) {
    if (index < 0 || index >= portLimit) return PortRef{nullptr, 0};
    uint32_t before = slots::generations[index].load();
    PortRecord* record = slots::records[index].load();
    // The loads are sequentially consistent: the second cannot be read
    // before the record.
    if ((before & 1u) == 0 && slots::generations[index].load() == before) return PortRef{record, before};
    return LookUpChangingPort(index);
}

// A lookup for a caller that enters the record's lock and then checks
// StillThere before it trusts the record (OpenPortGuard): the generation
// read there, under the lock, is the second reading that pairs the record
// with its generation, so the one before is left out. A record read while
// the slot changed has a generation that StillThere no longer finds.
inline PortRef LookUpPortToLock(int32_t index) {
    if (index < 0 || index >= portLimit) return PortRef{nullptr, 0};
    uint32_t before = slots::generations[index].load();
    PortRecord* record = slots::records[index].load();
    if ((before & 1u) == 0) return PortRef{record, before};
    return LookUpChangingPort(index);
}

// The open port at index, or null when the index is out of range or the
// slot is empty.
inline PortRecord* PortAt(int32_t index) { return LookUpPort(index).record; }

// Whether the slot a lookup found still holds the same port: a slot whose
// record changed has a new generation.
inline bool StillThere(int32_t index, const PortRef& found) {
    return slots::generations[index].load() == found.generation;
}

// The first slot, from 0 upward, that is neither open nor claimed by an
// open under way, now claimed; -1 when there is none.
int ClaimFreeSlot();
// The open in a claimed slot succeeded: the port is entered.
void EnterPort(int slot, PortRecord* port);
// The open in a claimed slot failed, or a close is done: the slot is free.
void ReleaseClaim(int slot);
// Close: the slot is empty; it stays claimed until ReleaseClaim when
// keepClaim is set.
void WithdrawPort(int slot, bool keepClaim);

}  // namespace kaltry

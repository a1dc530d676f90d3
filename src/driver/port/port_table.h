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
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

constexpr int16_t portLimit = KALTRY_PORT_LIMIT;

// Read and written only under the table lock (through the routines below).
extern PortRecord* portTable[portLimit];

// A port as a lookup found it.
struct PortRef {
    PortRecord* record;   // null: no open port at the index
    uint32_t generation;  // of the slot when it was looked up
};

// The open port at index, or null when the index is out of range or the
// slot is empty.
PortRecord* PortAt(int32_t index);
PortRef LookUpPort(int32_t index);
bool SamePort(const PortRef& a, const PortRef& b);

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

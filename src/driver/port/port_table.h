// The table of ports, indexed by port index.
//
// Each slot is free, claimed by an open under way, open, or closing (its
// port withdrawn, its timers and receive routine not yet removed). A slot
// is taken again only once it is free: a closed port's timers are deleted
// before another port can be opened in its slot.
//
// Every change of a slot is made under the table lock; withdrawing a port
// also under the port's lock. A lookup takes no lock: it reads the record
// and the generation, which moves on whenever a port enters or leaves the
// slot. Under the port's lock, a slot that still shows the same record and
// generation holds the same open port, and goes on doing so until the lock
// is left.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/records.h"

namespace kaltry {

constexpr int16_t portLimit = KALTRY_PORT_LIMIT;

// A port as a lookup found it.
struct PortRef {
    PortRecord* record;  // null: no open port at the index
    uint32_t generation;
};

namespace slots {
extern std::atomic<PortRecord*> records[portLimit];
extern std::atomic<uint32_t> generations[portLimit];
// Teardowns waiting: changed under the table lock, read without it.
extern std::atomic<int> closing;
}  // namespace slots

inline PortRef LookUpPort(int32_t index) {
    if (index < 0 || index >= portLimit) return PortRef{nullptr, 0};
    uint32_t generation = slots::generations[index].load();
    return PortRef{slots::records[index].load(), generation};
}

inline PortRecord* PortAt(int32_t index) { return LookUpPort(index).record; }

// Whether the slot still holds the port a lookup found: every change of its
// record moves its generation on.
inline bool StillThere(int32_t index, const PortRef& found) {
    return found.record != nullptr && slots::generations[index].load() == found.generation;
}

// What a close leaves to be done once no port lock is held.
struct PortTeardown {
    TimerId timers[3];
    ChannelHandle channel;
    bool removeReceiver;
};

// Claims the first free slot, from 0 upward, for an open of record: its
// index, or -1 with *status 17 (no free slot) or 15 (the record is open, or
// being opened, already). With every slot in use, a slot whose port is
// closing and whose teardown waits for its thread's way out is taken again;
// *stop then names the closed port's timers, which the open stops before it
// goes on (its teardown deletes them later), so that they cannot act on the
// port opened in their slot.
int ClaimSlot(PortRecord* record, int32_t* status, PortTeardown* stop);
// The open in a claimed slot has its channel, and installs receiver there
// (null: none, the host polls).
void NoteChannel(int slot, ChannelHandle channel, ReceiveRoutinePtr receiver);
// The open in a claimed slot succeeded.
void EnterPort(int slot, PortRecord* record);
// The port, or the open that failed, leaves its slot; the slot is closing
// until its teardown has run. owner: the thread that runs it. Returns the
// teardown, for RunTeardown.
int WithdrawPort(int slot, const PortTeardown& teardown, uintptr_t owner);

// Runs a teardown (called with no port lock held): deletes the timers and,
// unless another port now uses the channel, removes the receive routine;
// frees the slot unless it was taken again meanwhile.
void RunTeardown(int teardown);
// Runs every teardown the thread owns; false when it owned none.
bool RunTeardownsOf(uintptr_t thread);
// Whether any teardown waits.
inline bool TeardownsLeft() { return slots::closing.load(std::memory_order_relaxed) != 0; }

}  // namespace kaltry

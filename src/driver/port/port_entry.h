// Entering an open port: from a routine the host runs with a port index (a
// timer or receive routine) or from a request.
//
// The guard looks the port up, takes its lock, and checks again, under the
// lock, that the slot still holds the same open port. A routine that waited
// for the lock while the port was closed (and perhaps opened again) finds
// that it no longer does, and holds nothing.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "platform/port_lock.h"
#include "port/port_state.h"
#include "port/port_table.h"

namespace kaltry {

// One open port as a routine holding its lock works on it.
struct PortContext {
    PortRecord* port;
    PortState* state;
    int16_t slot;
    uint32_t generation;
};

// Whether the port is still the one entered: a completion or trace routine
// run meanwhile may have closed it (and opened its record again elsewhere).
inline bool StillOpen(const PortContext& ctx) { return StillThere(ctx.slot, PortRef{ctx.port, ctx.generation}); }

enum class Entry : int8_t { kEntered, kNotOpen, kHeldElsewhere };

class PortGuard {
public:
    // A request (forRequest) never waits for the lock while its thread holds
    // another port's lock: kHeldElsewhere, and the caller puts it off. The
    // host's timer and receive routines, called without any port lock
    // held, wait for it.
    explicit PortGuard(int32_t index, bool forRequest = false) : lock_(nullptr), entry_(Entry::kNotOpen) {
        PortRef found = LookUpPort(index);
        ctx_.port = found.record;
        if (found.record == nullptr) return;
        PortLock& lock = PortLockOf(found.record);
        if (!forRequest) {
            PortLockEnter(lock);
        } else if (!PortLockTryEnter(lock) && !EnterUnlessHeldElsewhere(lock)) {
            return;
        }
        if (!StillThere(index, found)) {
            PortLockLeave(lock);
            return;
        }
        lock_ = &lock;
        entry_ = Entry::kEntered;
        ctx_ = PortContext{found.record, &StateOfSlot(index), static_cast<int16_t>(index), found.generation};
    }
    ~PortGuard() { Leave(); }
    PortGuard(const PortGuard&) = delete;
    PortGuard& operator=(const PortGuard&) = delete;

    Entry entry() const { return entry_; }
    // Null unless entered (and not left since).
    PortRecord* port() const { return lock_ != nullptr ? ctx_.port : nullptr; }
    PortContext& ctx() { return ctx_; }
    // Leaves the lock before the guard ends.
    void Leave() {
        if (lock_ == nullptr) return;
        PortLockLeave(*lock_);
        lock_ = nullptr;
    }

private:
    // The lock was found taken: waits for it unless this thread holds a
    // port lock of its own (false: kHeldElsewhere).
    bool EnterUnlessHeldElsewhere(PortLock& lock);

    PortContext ctx_;
    PortLock* lock_;
    Entry entry_;
};

}  // namespace kaltry

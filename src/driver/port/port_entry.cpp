#include "port/port_entry.h"

namespace kaltry {

PortGuard::PortGuard(int32_t index, bool forRequest) : lock_(nullptr), entry_(Entry::kNotOpen) {
    PortRef found = LookUpPort(index);
    ctx_.port = found.record;
    if (found.record == nullptr) return;
    PortLock& lock = PortLockOf(found.record);
    if (!forRequest) {
        PortLockEnter(lock);
    } else if (!PortLockTryEnter(lock)) {
        if (AnyPortLockHeldHere()) {
            entry_ = Entry::kHeldElsewhere;
            return;
        }
        PortLockEnter(lock);
    }
    if (!StillThere(index, found)) {
        PortLockLeave(lock);
        return;
    }
    lock_ = &lock;
    entry_ = Entry::kEntered;
    ctx_ = PortContext{found.record, &StateOfSlot(index), static_cast<int16_t>(index), found.generation};
}

}  // namespace kaltry

#include "port/port_entry.h"

namespace kaltry {

bool PortGuard::EnterUnlessHeldElsewhere(PortLock& lock) {
    if (AnyPortLockHeldHere()) {
        entry_ = Entry::kHeldElsewhere;
        return false;
    }
    PortLockEnter(lock);
    return true;
}

}  // namespace kaltry

#include "port/open_port_guard.h"

#include "port/port_table.h"

namespace kaltry {

OpenPortGuard::OpenPortGuard(int32_t index) : port_(nullptr), hold_{-1, nullptr} {
    PortRef found = LookUpPort(index);
    if (found.record == nullptr) return;
    hold_ = PortLockEnter(found.record, index);
    if (!StillThere(index, found)) {
        PortLockLeave(hold_);
        hold_.port = nullptr;
        return;
    }
    port_ = found.record;
}

OpenPortGuard::~OpenPortGuard() {
    if (hold_.port != nullptr) PortLockLeave(hold_);
}

}  // namespace kaltry

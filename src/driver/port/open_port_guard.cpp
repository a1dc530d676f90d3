/*
 * Leaves a stale port's lock out of line, keeping the always-inlined constructor small.
 */
#include "port/open_port_guard.h"

namespace kaltry {

__attribute__((noinline)) void OpenPortGuard::LeaveStale(PortLockHold hold) { PortLockLeave(hold); }

}  // namespace kaltry

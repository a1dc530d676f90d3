#include "entry/put_off_run.h"

#include "entry/dispatch.h"
#include "platform/mutex.h"
#include "platform/port_lock.h"
#include "port/port_table.h"
#include "port/put_off.h"

namespace kaltry {
namespace {

// The threads at work on what they put off: a routine one of them runs
// meanwhile leaves the rest to the loop already at work.
constexpr int kRunnersMax = 64;
Mutex runnersLock;
uintptr_t runners[kRunnersMax];

// Notes the calling thread as at work; false when it is already, or when
// too many are (the work is then left to the thread's next way out).
bool StartRunning(uintptr_t thread) {
    MutexGuard guard(runnersLock);
    int free = -1;
    for (int i = 0; i < kRunnersMax; ++i) {
        if (runners[i] == thread) return false;
        if (free < 0 && runners[i] == 0) free = i;
    }
    if (free < 0) return false;
    runners[free] = thread;
    return true;
}

void StopRunning(uintptr_t thread) {
    MutexGuard guard(runnersLock);
    for (uintptr_t& runner : runners) {
        if (runner == thread) runner = 0;
    }
}

}  // namespace

// A request carried out here runs with no port lock held, so it enters its
// port as it would outside a completion. What its own completion puts off
// is taken in turn, oldest first.
void RunPutOffWorkHere() {
    if (AnyPortLockHeldHere()) return;
    const uintptr_t thread = CurrentThreadTag();
    if (!StartRunning(thread)) return;
    for (;;) {
        RunTeardownsOf(thread);
        PutOffEntry entry;
        if (!OldestPutOff(thread, &entry)) break;
        RunPutOffRequest(entry.call, entry.kind);
    }
    StopRunning(thread);
}

}  // namespace kaltry

/*
 * Keeps one process-wide mutex per lock id, which callers enter and leave by that id.
 */
#include <pthread.h>

#include "platform/global_lock.h"

namespace kaltry {
namespace {

// Initialised statically, so usable before any constructor runs.
pthread_mutex_t globalLocks[kGlobalLockCount] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                                 PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                                 PTHREAD_MUTEX_INITIALIZER};

}  // namespace

// Not recursive: a thread must not enter an id it already holds.
void GlobalLockEnter(GlobalLockId id) { pthread_mutex_lock(&globalLocks[id]); }

void GlobalLockLeave(GlobalLockId id) { pthread_mutex_unlock(&globalLocks[id]); }

}  // namespace kaltry

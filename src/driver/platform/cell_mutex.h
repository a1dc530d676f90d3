// The platform's part of a port lock cell (lock_users.h).
//
// POSIX: a recursive mutex, ready before the library runs any code and
// never initialised again. Windows: nothing; the lock is the critical
// section in the record's lock bytes.
#pragma once

#if defined(_WIN32)

namespace kaltry {
struct CellMutex {};
}  // namespace kaltry

#else

#include <pthread.h>

namespace kaltry {
struct CellMutex {
    pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};
}  // namespace kaltry

#endif

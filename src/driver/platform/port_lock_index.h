// Which of the port lock table's entries a record's lock is: the top bits
// of the record's address times the golden ratio (2^32 / phi), so that
// records at any regular spacing spread over the table. Kept apart from
// the table itself so that a test host can tell which records share a lock.
#pragma once

#include <cstdint>

namespace kaltry {

constexpr uint32_t kPortLocks = 128;  // far more than ports open at once: few records share one

inline uint32_t PortLockIndex(const void* record) {
    static_assert(kPortLocks == 128, "seven bits choose the lock");
    uint32_t key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record)) * 0x9E3779B1u;
    return key >> 25;
}

}  // namespace kaltry

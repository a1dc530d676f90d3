// The Windows build's port lock as a test sees it: the critical section in
// the record's lock bytes, read directly.
#pragma once

#ifdef _WIN32

#include <cstdint>
#include <cstring>

#include "host/records.h"

namespace kaltry {
namespace test {

// The 32-bit critical section as Win32 lays it out. <windows.h> is not
// included: the host emulation declares MessageBoxA its own way.
struct CriticalSection {
    void* debugInfo;
    int32_t lockCount;
    int32_t recursionCount;
    void* owningThread;  // the owner's thread id
    void* lockSemaphore;
    uint32_t spinCount;
};

static_assert(sizeof(CriticalSection) == kPortLockBytes, "the critical section fills the record's lock bytes");

extern "C" __declspec(dllimport) unsigned long __stdcall GetCurrentThreadId(void);

inline CriticalSection SectionOf(const PortRecord* record) {
    CriticalSection section;
    std::memcpy(&section, record->lock, sizeof section);
    return section;
}

// Whether the calling thread holds the critical section kept in the record.
inline bool HeldByThisThread(const PortRecord* record) {
    CriticalSection section = SectionOf(record);
    return section.recursionCount > 0 &&
           reinterpret_cast<uintptr_t>(section.owningThread) == static_cast<uintptr_t>(GetCurrentThreadId());
}

}  // namespace test
}  // namespace kaltry

#endif  // _WIN32

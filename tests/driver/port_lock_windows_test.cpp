// The port lock at the completion of a refused admission, in the Windows
// build: the lock is the critical section in the record's lock bytes, and
// onComplete looks at its owner directly.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "driver/port_support.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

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

// Whether the calling thread holds the critical section kept in the record.
bool HeldByThisThread(const PortRecord* record) {
    CriticalSection section;
    std::memcpy(&section, record->lock, sizeof section);
    return section.recursionCount > 0 &&
           reinterpret_cast<uintptr_t>(section.owningThread) == static_cast<uintptr_t>(GetCurrentThreadId());
}

struct LockCase {
    const char* name;
    bool refusal;  // a refused admission (inside the lock) or a removal (no lock)
    bool held;
};

class LockAtCompletion : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockAtCompletion, ShowsWhetherThePortLockIsHeld) {
    const LockCase& c = GetParam();
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    int held = -1;  // -1: the hook did not run
    host.OnCompletion([&](RequestBlock*) -> int32_t {
        held = HeldByThisThread(open.record) ? 1 : 0;
        return 0;
    });
    RequestBlock request = c.refusal ? host.Request(kRead).Port(open.index).Unit(-1).Build()
                                     : host.Request(kRemoveUnit).Port(open.index).Unit(0).Build();
    host.Submit(request);
    host.OnCompletion(nullptr);
    EXPECT_EQ(held, c.held ? 1 : 0);
    EXPECT_FALSE(HeldByThisThread(open.record));
    EXPECT_EQ(+request.status, c.refusal ? 22 : 0);
}

const LockCase kLockCases[] = {
    {"RefusedAdmissionHoldsIt", true, true},
    {"RemovalDoesNot", false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, LockAtCompletion, ::testing::ValuesIn(kLockCases), CaseName());

}  // namespace
}  // namespace test
}  // namespace kaltry

#endif  // _WIN32

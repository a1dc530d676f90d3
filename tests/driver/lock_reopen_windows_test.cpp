// The Windows build keeps the port lock, a critical section, in the
// record's lock bytes, and every open initialises it. A host that closes
// and reopens a port from a completion routine holds that critical section
// at that moment: the reopen must leave it as it is, and the lock is left
// where it was entered, so that it is free once the completion is over.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdint>

#include "driver/critical_section.h"
#include "driver/port_support.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

TEST(LockAcrossReopen, TheCompletionKeepsTheCriticalSectionItHolds) {
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    int32_t depthBefore = -1;
    int32_t depthAfter = -1;
    bool heldAfter = false;
    int32_t reopenStatus = -1;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request->kind != kRead) return 0;
        depthBefore = SectionOf(open.record).recursionCount;
        EXPECT_EQ(host.ClosePort(open.index), 0);
        PortOptions options;
        options.record = open.record;
        OpenedPort again = host.OpenPort("MEM1", 4, options);
        reopenStatus = again.status;
        depthAfter = SectionOf(open.record).recursionCount;
        heldAfter = HeldByThisThread(open.record);
        return 0;
    });
    RequestBlock refused = host.Request(kRead).Port(open.index).Unit(-1);
    host.Submit(refused);  // completed inside the lock
    host.OnCompletion(nullptr);
    EXPECT_EQ(reopenStatus, 0);
    EXPECT_GT(depthBefore, 0);
    EXPECT_EQ(depthAfter, depthBefore) << "the reopen initialised the critical section it was inside";
    EXPECT_TRUE(heldAfter);
    EXPECT_FALSE(HeldByThisThread(open.record)) << "the lock was not left where it was entered";
    EXPECT_EQ(SectionOf(open.record).recursionCount, 0);

    // The reopened port takes requests: one for a unit it lacks is refused.
    RequestBlock next = host.Request(kRead).Port(open.index).Unit(3);
    host.Submit(next);
    EXPECT_EQ(+next.status, 22);
    EXPECT_FALSE(HeldByThisThread(open.record));
}

}  // namespace
}  // namespace test
}  // namespace kaltry

#endif  // _WIN32

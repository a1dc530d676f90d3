// Admission with the lookup its caller made: the port is entered through the
// slot it was found in, and a slot that changed meanwhile (the port closed,
// perhaps another opened there) is looked up again, as a fresh admission
// would; no lock is left held either way.
#include <gtest/gtest.h>

#include "host/service.h"
#include "platform/lock.h"
#include "port/open_port_guard.h"
#include "port/port_table.h"
#include "port/units.h"
#include "tests/codec/fake_region.h"
#include "tests/codec/port_fixture.h"

namespace {

int reports = 0;

}  // namespace

// The host's report of a status it has no error code for (here: 18).
extern "C" int16_t KALTRY_CALL ReportRequestError(RequestBlock*) {
    ++reports;
    return 0;
}

namespace kaltry {
namespace test {
namespace {

int completions = 0;
int32_t KALTRY_CALL CountCompletion(RequestBlock*) {
    ++completions;
    return 0;
}

// Two records, as two opens of slot 0 one after the other would leave them.
struct TwoOpens {
    TwoOpens() {
        second.port.portIndex = 0;
        slot = ClaimFreeSlot();
        EXPECT_EQ(slot, 0);
        completions = 0;
        reports = 0;
    }
    ~TwoOpens() {
        if (PortAt(slot) != nullptr) WithdrawPort(slot, false);
    }

    // The first record opened in the slot and looked up, then closed and
    // reopened (as reopened): the lookup made before the close.
    PortRef StaleAfterReopening(codec_test::PortFixture& reopened) {
        EnterPort(slot, &first.port);
        PortRef stale = LookUpPort(slot);
        WithdrawPort(slot, true);
        EnterPort(slot, &reopened.port);
        return stale;
    }

    RequestBlock* Read(codec_test::PortFixture& fixture) {
        RequestBlock* request = fixture.Make({4, 1, 0, 100, 2});
        request->port = static_cast<int16_t>(slot);
        request->onComplete = &CountCompletion;
        request->busy = 1;
        return request;
    }

    codec_test::PortFixture first;
    codec_test::PortFixture second;
    int slot = -1;
};

TEST(AdmitLookup, AFreshLookupAdmitsToThePortFound) {
    TwoOpens t;
    EnterPort(t.slot, &t.first.port);
    RequestBlock* request = t.Read(t.first);
    AdmitToPort(request, t.slot, LookUpPort(t.slot));
    EXPECT_EQ(t.first.Pending().size(), 1u);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(PortLockDepth(&t.first.port), 0) << "the lock is left";
}

TEST(AdmitLookup, AStaleLookupAdmitsToThePortOpenedSince) {
    TwoOpens t;
    PortRef stale = t.StaleAfterReopening(t.second);
    RequestBlock* request = t.Read(t.second);
    AdmitToPort(request, t.slot, stale);
    EXPECT_TRUE(t.first.Pending().empty()) << "not to the record closed";
    EXPECT_EQ(t.second.Pending().size(), 1u);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(PortLockDepth(&t.first.port), 0);
    EXPECT_EQ(PortLockDepth(&t.second.port), 0);
}

TEST(AdmitLookup, AStaleLookupOfAClosedPortCompletesTheRequestAsBadPort) {
    TwoOpens t;
    // Closed, then the same record opened again in the slot: still a new
    // generation, still admitted (to the port as it is now).
    PortRef stale = t.StaleAfterReopening(t.first);
    AdmitToPort(t.Read(t.first), t.slot, stale);
    EXPECT_EQ(t.first.Pending().size(), 1u);
    WithdrawPort(t.slot, false);

    RequestBlock* request = t.Read(t.first);
    AdmitToPort(request, t.slot, stale);
    EXPECT_EQ(t.first.Pending().size(), 1u);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(+request->status, 18);
    EXPECT_EQ(+request->busy, 0);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(PortLockDepth(&t.first.port), 0);
}

// The guard on a lookup that no longer holds: no port, and no lock held,
// whether the thread held none before or already held this port's.
TEST(AdmitLookup, AGuardOnAStaleLookupHoldsNothing) {
    TwoOpens t;
    PortRef stale = t.StaleAfterReopening(t.first);
    {
        OpenPortGuard guard(t.slot, stale);
        EXPECT_EQ(guard.port(), nullptr);
        EXPECT_EQ(PortLockDepth(&t.first.port), 0);
    }
    {
        PortLockGuard outer(&t.first.port);
        OpenPortGuard guard(t.slot, stale);
        EXPECT_EQ(guard.port(), nullptr);
        EXPECT_EQ(PortLockDepth(&t.first.port), 1);
        OpenPortGuard fresh(t.slot);
        EXPECT_EQ(fresh.port(), &t.first.port);
        EXPECT_EQ(PortLockDepth(&t.first.port), 2);
    }
    EXPECT_EQ(PortLockDepth(&t.first.port), 0);
}

}  // namespace
}  // namespace test
}  // namespace kaltry

// Unit registration (kind 3) and removal (kind 10) through Driver: the
// table scan, the address text, and what a registration does to the port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/port_support.h"
#include "hostemu/host_service.h"
#include "hostemu/queues.h"
#include "hostemu/recorder.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

// Has to differ from each address the cases expect. An entry so marked is checked through inUse
// alone, because a removal leaves the old address in the entry.
constexpr int16_t kFree = INT16_MIN;  // an entry expected not in use

// One action on the port; the steps of a case share one table, so the unit a step expects depends
// on those before it.
struct Step {
    const char* text;  // a registration of this address text, or null: a removal
    int16_t unit;      // registration: the unit expected; removal: the unit removed
    int32_t status;    // registration: the status expected (26: refused)
};

// The list of addresses needs exactly unitCount elements, kFree included; the test asserts this
// before it indexes the list.
struct RegisterCase {
    const char* name;
    int16_t unitCount;
    std::vector<Step> steps;
    std::vector<int16_t> addresses;  // the table afterwards
};

class Registration : public ::testing::TestWithParam<RegisterCase> {};

// Runs the steps in order on one open port and looks at each request right after its submission,
// without advancing the clock. The table itself is compared once, after the last step, so a wrong
// entry in between shows up only through a later step or the final state.
TEST_P(Registration, ScansForTheFirstFreeOrSameEntry) {
    const RegisterCase& c = GetParam();
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", c.unitCount);
    ASSERT_EQ(+open.status, 0);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE(i);
        if (step.text == nullptr) {
            // A removal completes within Submit with status 0, even for a unit outside the table
            // (-1 or 2 of two entries) or for an entry that is already free.
            RequestBlock remove = host.Request(kRemoveUnit).Port(open.index).Unit(step.unit);
            host.Submit(remove);
            EXPECT_EQ(+remove.status, 0);
            EXPECT_EQ(host.CompletionCount(remove), 1);
            continue;
        }
        // Taken before the registration, so that the refusal is measured as one report more,
        // whatever earlier steps reported.
        int reports = hostemu::ReportCount();
        RequestBlock& probe = host.ProbeUnit(open.index, step.text);
        EXPECT_EQ(+probe.status, +step.status);
        // An accepted registration is not finished yet: its request goes on as a probe of the
        // unit, so it stays busy and has no completion at this point.
        if (step.status == 0) {
            EXPECT_EQ(+probe.unit, +step.unit);
            EXPECT_EQ(probe.busy, 1);
            EXPECT_EQ(host.CompletionCount(probe), 0);
        } else {
            EXPECT_EQ(+probe.unit, 0);  // as it came
            EXPECT_EQ(probe.busy, 0);
            EXPECT_EQ(+probe.hostError, 8200);
            EXPECT_EQ(host.CompletionCount(probe), 1);
            EXPECT_EQ(hostemu::ReportCount(), reports + 1);
            // A refused request has completed and must not be linked into a queue, where it could
            // be sent or completed a second time.
            EXPECT_EQ(hostemu::QueueOf(&probe), nullptr);
        }
    }
    ASSERT_EQ(c.addresses.size(), static_cast<size_t>(c.unitCount));
    for (int16_t i = 0; i < c.unitCount; ++i) {
        SCOPED_TRACE(i);
        const UnitEntry& entry = open.units[i];
        if (c.addresses[i] == kFree) {
            EXPECT_EQ(+entry.inUse, 0);
        } else {
            EXPECT_EQ(+entry.inUse, 1);
            EXPECT_EQ(+entry.address, c.addresses[i]);
        }
    }
}

// In FullTableRefusesNewAddressOnly, 5 and 7 fill entries 0 and 1, so 9 finds neither a free entry
// nor its own address and gets 26, while 7 and 5 still find theirs. FreeEntryBeforeSameAddress
// ends with 5 in two entries: removing unit 0 frees the entry ahead of the one holding 5, and the
// scan takes it without looking further.
const RegisterCase kRegisterCases[] = {
    {"FirstFreeThenSameAddress", 4, {{"5", 0, 0}, {"7", 1, 0}, {"5", 0, 0}}, {5, 7, kFree, kFree}},
    {"EmptyTableHasNoEntry", 0, {{"5", 0, 26}}, {}},
    {"FullTableRefusesNewAddressOnly",
     2,
     {{"5", 0, 0}, {"7", 1, 0}, {"9", 0, 26}, {"7", 1, 0}, {"5", 0, 0}},
     {5, 7}},
    {"RemovedEntryIsTakenFirst", 2, {{"5", 0, 0}, {"7", 1, 0}, {nullptr, 0, 0}, {"9", 0, 0}}, {9, 7}},
    // The scan stops at the free entry before the one that holds 5.
    {"FreeEntryBeforeSameAddress",
     3,
     {{"7", 0, 0}, {"5", 1, 0}, {nullptr, 0, 0}, {"5", 0, 0}},
     {5, 5, kFree}},
    {"RemovalOutsideTableChangesNothing",
     2,
     {{"5", 0, 0}, {nullptr, -1, 0}, {nullptr, 2, 0}, {nullptr, 1, 0}, {"7", 1, 0}},
     {5, 7}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Registration, ::testing::ValuesIn(kRegisterCases),
                         CaseName());

struct AddressCase {
    const char* name;
    const char* text;
    int16_t address;
};

class AddressText : public ::testing::TestWithParam<AddressCase> {};

// The table has a single entry, so an accepted probe can only land in entry 0, where the parsed
// address is read back.
TEST_P(AddressText, GivesTheStationAddress) {
    const AddressCase& c = GetParam();
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", 1);
    RequestBlock& probe = host.ProbeUnit(open.index, c.text);
    ASSERT_EQ(+probe.status, 0);
    EXPECT_EQ(+open.units[0].address, +c.address);
}

// Leading white space is skipped, one sign may follow, and digits count up to the first other
// character: " 12abc" gives 12. Text without digits at that place gives 0 and is still accepted,
// as "- 5" and "+-4" show.
const AddressCase kAddressCases[] = {
    {"Digits", "12", 12},
    {"BlankDigitsLetters", " 12abc", 12},
    {"WhiteSpaceAndPlus", "\t\r\n +34", 34},
    {"LeadingZeros", "0007", 7},
    {"StopsAtBlank", "12 34", 12},
    {"LettersOnly", "abc", 0},
    {"Empty", "", 0},
    {"SignWithoutDigits", "- 5", 0},
    {"MinusZero", "-0", 0},
    {"HighestStation", "255", 255},
    {"TwoSigns", "+-4", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, AddressText, ::testing::ValuesIn(kAddressCases),
                         CaseName());

// What a registration writes into the entry and does to the port, before it
// admits the probe.
TEST(RegistrationEffects, FillsTheEntryRestartsTheResponseTimerAndAdmits) {
    DriverHost host;
    DriverInfoBlock* info = host.InfoBlock();
    ASSERT_NE(info, nullptr);
    OpenedPort open = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+open.status, 0);
    // Entry 1 is filled by hand with values a registration would not write, so that the later
    // checks tell the fields it sets from those it leaves alone.
    UnitEntry& entry = open.units[1];
    entry.inUse = 1;
    entry.address = 5;
    entry.failures = 9;
    entry.port = 30;
    entry.blockBytes = 1;
    entry.reserved[0] = 0xAB;
    entry.reserved[1] = 0xCD;
    // Set to 0 so that the 2 found at the end must come from a registration.
    open.record->retriesLeft = 0;
    // The two registrations run under different time-outs, 250 and then 1000, which makes their
    // timer starts distinguishable in the recorded calls.
    info->responseTimeout = 250;
    // Drops the calls recorded while the port was opened; the list compared below is exact.
    hostemu::ClearServiceCalls();

    RequestBlock& probe = host.ProbeUnit(open.index, "5");
    info->responseTimeout = 1000;
    ASSERT_EQ(+probe.status, 0);
    // Entry 0 is free and comes first: it takes the address.
    EXPECT_EQ(+probe.unit, 0);
    UnitEntry& taken = open.units[0];
    EXPECT_EQ(+taken.inUse, 1);
    EXPECT_EQ(+taken.address, 5);
    EXPECT_EQ(+taken.port, open.index);
    EXPECT_EQ(+taken.blockBytes, 32);  // MaxBits 256 / 8
    EXPECT_EQ(+taken.failures, 0);

    // With entry 0 holding another address the scan reaches entry 1.
    taken.address = 6;
    // Entry 0 is in use with address 6 and is passed over; entry 1 matches 5 and is taken again,
    // so its failures go from 9 to 0 and its port from 30 to this one.
    RequestBlock& again = host.ProbeUnit(open.index, "5");
    EXPECT_EQ(+again.unit, 1);
    EXPECT_EQ(+entry.failures, 0);
    EXPECT_EQ(+entry.port, open.index);
    EXPECT_EQ(+entry.blockBytes, 32);
    EXPECT_EQ(+entry.reserved[0], 0xAB);
    EXPECT_EQ(+entry.reserved[1], 0xCD);

    EXPECT_EQ(+open.record->retriesLeft, 2);
    std::string responseStart = "StartTimer(" + std::to_string(open.record->responseTimer) + ",";
    std::string pollStart = "StartTimer(" + std::to_string(open.record->pollTimer) + ",100)";
    EXPECT_EQ(ServiceCalls(hostemu::kStartTimer),
              (std::vector<std::string>{responseStart + "250)", pollStart, responseStart + "1000)"}))
        << "the second admission leaves the running poll timer alone";
    // Both probes are still waiting, since the clock has not moved and the poll timer has not run
    // out.
    EXPECT_EQ(hostemu::QueueOf(&probe), &open.record->pendingQueue);
    EXPECT_EQ(hostemu::QueueOf(&again), &open.record->pendingQueue);
    EXPECT_EQ(host.CompletionCount(probe), 0);
}

// Removal releases every request of the port, whatever unit it is for.
TEST(Removal, ReleasesTheQueuedRequestsOfEveryUnit) {
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    RequestBlock& second = host.ProbeUnit(open.index, "2");  // pending: unit 1
    ASSERT_EQ(+second.unit, 1);
    uint16_t values[3][2] = {};
    RequestBlock firstForUnit0 = TwoWordRead(host, open.index, 0, values[0]);
    RequestBlock forUnit0 = TwoWordRead(host, open.index, 0, values[1]);
    RequestBlock forUnit1 = TwoWordRead(host, open.index, 1, values[2]);
    // The probe of unit 1 goes out first; the reads wait behind it.
    host.AdvanceClock(100);
    // Makes sure the removal meets both situations: one request already sent and three not yet
    // sent.
    ASSERT_EQ(hostemu::QueueOf(&second), &open.record->sentQueue);
    host.Submit(firstForUnit0);
    host.Submit(forUnit0);
    host.Submit(forUnit1);

    RequestBlock remove = host.Request(kRemoveUnit).Port(open.index).Unit(0);
    host.Submit(remove);
    EXPECT_EQ(+remove.status, 0);
    EXPECT_EQ(host.CompletionCount(remove), 1);
    EXPECT_EQ(+open.units[0].inUse, 0);
    EXPECT_EQ(+open.units[0].address, 1);  // the other fields stay
    // Unit 1 stays registered although its requests are released along with those of unit 0.
    EXPECT_EQ(+open.units[1].inUse, 1);
    // Released is not completed: the completion count stays 0 and status still reads 0, so only
    // busy and hostError show what happened. Each block must also be out of its queue, as the
    // reads are locals of this test.
    for (RequestBlock* request : {&second, &firstForUnit0, &forUnit0, &forUnit1}) {
        EXPECT_EQ(request->busy, 0);
        EXPECT_EQ(+request->hostError, 8194);
        EXPECT_EQ(+request->status, 0);
        EXPECT_EQ(host.CompletionCount(*request), 0);
        EXPECT_EQ(hostemu::QueueOf(request), nullptr);
    }
}

}  // namespace
}  // namespace test
}  // namespace kaltry

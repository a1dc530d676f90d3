// Each fault of the simulator, the status the host receives for it, and
// the port working again afterwards.
#include <gtest/gtest.h>

#include <ostream>

#include "e2e/line_fixture.h"

namespace kaltry::e2e {
namespace {

enum class Probe { kBitRead, kWordWrite, kGroupedRead, kWordReads };

struct FaultCase {
    const char* name;
    const char* fault;  // the simulator's --fault, for station 1
    Probe probe;
    int32_t status;  // what every request of the probe completes with
    bool retried;    // the frame went out again before it completed
};

const FaultCase kFaults[] = {
    {"SilentEveryTime", "kind=silence,command=BRD,times=3", Probe::kBitRead, 21, true},
    {"SilentOnce", "kind=silence,command=BRD,times=1", Probe::kBitRead, 0, true},
    {"BadChecksumEveryTime", "kind=checksum,command=BRD,times=3", Probe::kBitRead, 320, true},
    {"BadChecksumOnce", "kind=checksum,command=BRD,times=1", Probe::kBitRead, 0, true},
    {"ErrorAnswerToAWrite", "kind=error,code=05,command=WWR,times=1", Probe::kWordWrite, 256 + 5, false},
    {"ErrorAnswerToARead", "kind=error,code=04,command=BRD,times=1", Probe::kBitRead, 263, false},
    {"AnswerInPieces", "kind=pieces,pieces=4,gap=5,command=BRD", Probe::kBitRead, 0, false},
    {"StrayCharacterOnce", "kind=stray,command=BRD,times=1", Probe::kBitRead, 0, true},
    {"StrayCharacterEveryTime", "kind=stray,command=BRD,times=3", Probe::kBitRead, 320, true},
    {"OneValueFewer", "kind=fewer,command=WRR,times=1", Probe::kGroupedRead, 263, false},
    {"OneValueMore", "kind=more,command=WRR,times=1", Probe::kGroupedRead, 263, false},
    {"NoiseOnTheIdleLine", "kind=noise,period=20,length=4,times=3", Probe::kWordReads, 0, false},
};

// gtest names the case in its messages by this.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

class Faults : public LineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, HostGetsTheStatusAndThePortRecovers) {
    const FaultCase& fault = GetParam();
    SimProcess sim;
    int16_t port = -1;
    int16_t unit = -1;
    ASSERT_TRUE(StartStation(sim, {"--pattern", "--fault", std::string("station=1,") + fault.fault}, &port, &unit));
    trace_.Clear();

    std::vector<Operation*> requests;
    switch (fault.probe) {
        case Probe::kBitRead: requests.push_back(session_.NewReadBits(port, unit, 30, 16)); break;
        case Probe::kWordWrite: requests.push_back(session_.NewWriteWords(port, unit, 60, {1, 2, 3, 4, 5})); break;
        case Probe::kGroupedRead:
            requests.push_back(session_.NewReadWords(port, unit, 10, 2));
            requests.push_back(session_.NewReadWords(port, unit, 20, 1));
            requests.push_back(session_.NewReadWords(port, unit, 30, 3));
            break;
        case Probe::kWordReads:
            for (int i = 0; i < 5; ++i) requests.push_back(session_.NewReadWords(port, unit, 100 + i, 1));
            break;
    }
    if (fault.probe == Probe::kWordReads) {
        // One after another, each on a line the noise has had time to reach.
        for (Operation* request : requests) ASSERT_TRUE(Run(request));
    } else {
        ASSERT_TRUE(Run(requests, true));
    }
    for (Operation* request : requests) EXPECT_EQ(StatusOf(request), fault.status);
    EXPECT_EQ(trace_.Count(port, "ReTransmit") > 0, fault.retried);
    if (fault.status == 0 && fault.probe == Probe::kBitRead) {
        std::vector<uint8_t> bits = Session::Bits(*requests[0]);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(bits[static_cast<size_t>(i)], PatternBit(30 + i)) << "I" << 30 + i;
    }
    if (fault.probe == Probe::kWordReads) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(Session::Words(*requests[static_cast<size_t>(i)]),
                      std::vector<uint16_t>{PatternWord(1, 100 + i)});
        }
    }

    // The fault has run its course: the next exchange is clean.
    int32_t status = -1;
    EXPECT_EQ(ReadWords(port, unit, 10, 2, &status), (std::vector<uint16_t>{PatternWord(1, 10), PatternWord(1, 11)}));
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(EachFault, Faults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& each) { return std::string(each.param.name); });

// A unit that keeps failing: status 21 while its count of consecutive
// failures is within the retry limit, then 23; an answer resets it.
TEST_F(LineTest, RepeatedSilenceMakesTheUnitFailing) {
    SimProcess sim;
    int16_t port = -1;
    int16_t unit = -1;
    ASSERT_TRUE(
        StartStation(sim, {"--pattern", "--fault", "station=1,kind=silence,command=BRD,times=12"}, &port, &unit));
    const int32_t expected[] = {21, 21, 21, 23, 0};
    for (int32_t status : expected) {
        Operation* read = session_.NewReadBits(port, unit, 3, 3);
        ASSERT_TRUE(Run(read));
        EXPECT_EQ(StatusOf(read), status);
    }
}

}  // namespace
}  // namespace kaltry::e2e

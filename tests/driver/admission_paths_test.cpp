// A read or write takes one of two ways into its port: submitted by a thread
// that holds no port lock it is admitted at once; submitted from the
// completion routine of another port it is put off and admitted once the
// thread has left that port's lock. Both ways must treat every request
// alike: the same result, status, host error, completions, frame and
// values, whatever is wrong with the request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/port_support.h"
#include "hostemu/queues.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

// How a case's request is changed from a good read of two words of unit 0.
struct AdmissionCase {
    const char* name;
    int8_t kind;
    int8_t dataType;
    int16_t count;
    int16_t unit;
    bool nullData;
    int16_t port;    // 0: the open port B; else an index used as it is
    int32_t status;  // at its one completion (the answer checked, if it was sent)
};

constexpr int16_t kPortB = 0;

const AdmissionCase kAdmissionCases[] = {
    {"WordRead", kRead, 1, 2, 0, false, kPortB, 0},
    {"WordReadSecondForm", kReadSecond, 1, 2, 0, false, kPortB, 15},
    {"BitRead", kRead, 0, 5, 0, false, kPortB, 263},
    {"TextRead", kRead, 7, 0, 0, false, kPortB, 0},
    {"WordWrite", kWrite, 1, 2, 0, false, kPortB, 0},
    {"WordWriteSecondForm", kWriteSecond, 1, 2, 0, false, kPortB, 15},
    {"UnitCheck", kUnitCheck, 1, 1, 0, true, kPortB, 0},
    {"ReadOfNothingWithoutBlock", kRead, 1, 0, 0, true, kPortB, 0},
    {"WriteOfNothingWithoutBlock", kWrite, 0, 0, 0, true, kPortB, 0},
    {"WordReadWithoutBlock", kRead, 1, 2, 0, true, kPortB, 15},
    {"TextReadWithoutBlock", kRead, 7, 0, 0, true, kPortB, 15},
    {"BitWriteWithoutBlock", kWriteSecond, 0, 3, 0, true, kPortB, 15},
    {"UnregisteredUnit", kRead, 1, 2, 1, false, kPortB, 22},
    {"NegativeUnit", kWrite, 1, 2, -1, false, kPortB, 22},
    {"UnitBeyondTable", kRead, 1, 2, 40, false, kPortB, 22},
    {"PortNeverOpened", kRead, 1, 2, 0, false, 9, 18},
    {"PortBeyondTable", kWrite, 1, 2, 0, false, 32, 18},
    {"NegativePort", kUnitCheck, 1, 1, 0, false, -1, 18},
    {"BadPortWithoutBlock", kRead, 1, 2, 0, true, 200, 18},
};

// What the host sees of one request, from its submission to the end of the
// exchange it may start.
struct Outcome {
    int32_t status;
    int32_t hostError;
    int busy;
    int completions;
    std::vector<std::string> frames;
    uint16_t values[32];  // room for a text read's 40 bytes
};

void ExpectSame(const Outcome& direct, const Outcome& putOff) {
    EXPECT_EQ(direct.status, putOff.status);
    EXPECT_EQ(direct.hostError, putOff.hostError);
    EXPECT_EQ(direct.busy, putOff.busy);
    EXPECT_EQ(direct.completions, putOff.completions);
    EXPECT_EQ(direct.frames, putOff.frames);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(direct.values[i], putOff.values[i]) << "value " << i;
}

// Submits the case's request to port B, directly or from the completion of a
// refused request on port A, then lets a poll tick send what it may and the
// controller answer it.
Outcome Through(const AdmissionCase& c, bool putOff) {
    DriverHost host;
    OpenedPort a = host.OpenPort("MEM2", 2);
    EXPECT_EQ(+a.status, 0);
    OpenedPort b = OpenWithUnit(host, "MEM1", 4);
    Outcome out{};
    for (uint16_t& value : out.values) value = 0x5555;
    int16_t port = c.port == kPortB ? b.index : c.port;
    RequestBlock request = host.Request(c.kind)
                               .Port(port)
                               .Unit(c.unit)
                               .Data(c.nullData ? nullptr : out.values)
                               .DataType(c.dataType)
                               .Count(c.count)
                               .Address(100);
    if (putOff) {
        bool submitted = false;
        host.OnCompletion([&](RequestBlock* done) -> int32_t {
            if (done->port != a.index || submitted) return 0;
            submitted = true;
            host.Submit(request);
            return 0;
        });
        RequestBlock refused = host.Request(kRead).Port(a.index).Unit(-1);
        host.Submit(refused);
        host.OnCompletion(nullptr);
        EXPECT_TRUE(submitted);
    } else {
        host.Submit(request);
    }
    host.ClearWritten(b.index);
    host.AdvanceClock(100);
    out.frames = host.Written(b.index);
    if (!out.frames.empty())
        host.Delivered(b.index, c.kind == kWrite || c.kind == kWriteSecond ? Framed("0101OK")
                                : c.dataType == 7                          ? Framed("0101OK4142")
                                                                           : TwoWordAnswer());
    out.status = request.status;
    out.hostError = request.hostError;
    out.busy = request.busy;
    out.completions = host.CompletionCount(request);
    return out;
}

class AdmissionPaths : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(AdmissionPaths, DirectAndPutOffTreatTheRequestAlike) {
    const AdmissionCase& c = GetParam();
    Outcome direct = Through(c, false);
    Outcome putOff = Through(c, true);
    ExpectSame(direct, putOff);
    // Completed once each way, the answer read where a frame was sent.
    EXPECT_EQ(direct.completions, 1);
    EXPECT_EQ(direct.status, c.status);
    EXPECT_EQ(direct.busy, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdmissionPaths, ::testing::ValuesIn(kAdmissionCases), CaseName());

// Many generated requests, each through both ways: kinds, data types,
// counts, units, blocks and ports drawn from small ranges around the edges.
TEST(AdmissionPaths, GeneratedRequestsAreTreatedAlike) {
    const int8_t kinds[] = {kRead, kWrite, kUnitCheck, kReadSecond, kWriteSecond};
    const int8_t dataTypes[] = {0, 1, 7, 3, -1};
    const int16_t counts[] = {0, 1, 2, -1};
    const int16_t units[] = {0, 1, -1, 4};
    const int16_t ports[] = {kPortB, 31, -2};
    uint32_t seed = 2024u;
    for (int i = 0; i < 40; ++i) {
        seed = seed * 1103515245u + 12345u;
        uint32_t r = seed >> 4;
        AdmissionCase c{"generated",          kinds[r % 5],         dataTypes[(r / 5) % 5], counts[(r / 25) % 4],
                        units[(r / 100) % 4], ((r / 400) % 2) != 0, ports[(r / 800) % 3],   0};
        SCOPED_TRACE(::testing::Message() << "kind " << +c.kind << " type " << +c.dataType << " count " << c.count
                                          << " unit " << c.unit << " null " << c.nullData << " port " << c.port);
        ExpectSame(Through(c, false), Through(c, true));
    }
}

}  // namespace
}  // namespace test
}  // namespace kaltry

// The statistics image (kind 14) through Driver: the copy, and the clearing
// of the counters that follows it when the request's unit is nonzero.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "driver/port_support.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

const uint8_t* Image(const PortRecord* record) {
    return reinterpret_cast<const uint8_t*>(record) + offsetof(PortRecord, timeoutCount);
}

struct StatisticsCase {
    const char* name;
    int16_t unit;
    bool clears;
};

class Statistics : public ::testing::TestWithParam<StatisticsCase> {};

TEST_P(Statistics, CopiesTheImageAndClearsOnRequest) {
    const StatisticsCase& c = GetParam();
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", 1);
    ASSERT_EQ(+open.status, 0);
    PortRecord* record = open.record;
    // Every byte of the counters and of the rest of the image distinct.
    uint8_t* counters = reinterpret_cast<uint8_t*>(&record->timeoutCount);
    for (int i = 0; i < kCounterBytes; ++i) counters[i] = static_cast<uint8_t>(i + 1);
    for (int i = 0; i < 60; ++i) record->statisticsRest[i] = static_cast<uint8_t>(0xA0 + i);
    record->traceMode = 1;
    record->unitCount = 1;
    uint8_t expected[kStatisticsBytes];
    std::memcpy(expected, Image(record), sizeof expected);
    PortRecord before = *record;

    uint8_t image[kStatisticsBytes + 4];
    std::memset(image, 0xEE, sizeof image);
    RequestBlock request = host.Request(kStatistics).Port(open.index).Unit(c.unit).Data(image);
    host.Submit(request);
    EXPECT_EQ(+request.status, 0);
    EXPECT_EQ(request.busy, 0);
    EXPECT_EQ(host.CompletionCount(request), 1);

    // The caller gets the values from before, and nothing past the image.
    EXPECT_EQ(std::memcmp(image, expected, kStatisticsBytes), 0);
    for (int i = kStatisticsBytes; i < kStatisticsBytes + 4; ++i) EXPECT_EQ(image[i], 0xEE) << i;
    // The names are the five texts, in the image as in the record.
    const char* names[kStatisticsNameCount];
    std::memcpy(names, image + kCounterBytes, sizeof names);
    EXPECT_STREQ(names[0], "Frames Transmitted");
    EXPECT_STREQ(names[4], "Read Request");

    PortRecord cleared = before;
    if (c.clears) std::memset(reinterpret_cast<uint8_t*>(&cleared.timeoutCount), 0, kCounterBytes);
    EXPECT_EQ(std::memcmp(&cleared, record, sizeof cleared), 0);
    if (c.clears) {
        EXPECT_EQ(+record->framesTransmitted, 0u);
        EXPECT_EQ(+record->readRequests, 0u);
        EXPECT_EQ(+record->moreCounters[14], 0u);
        EXPECT_STREQ(record->statNames[1], "Frames Received");
    }
}

const StatisticsCase kStatisticsCases[] = {
    {"UnitZeroKeepsCounters", 0, false},
    {"UnitOneClears", 1, true},
    {"NegativeUnitClears", -1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, Statistics, ::testing::ValuesIn(kStatisticsCases),
                         CaseName());

// Counters the exchange keeps restart from zero after a clearing copy.
TEST(StatisticsCounting, CountingRestartsAfterClearing) {
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    uint8_t image[kStatisticsBytes];
    RequestBlock clear = host.Request(kStatistics).Port(open.index).Unit(1).Data(image);
    host.Submit(clear);
    uint32_t transmitted = 0;
    std::memcpy(&transmitted, image + (offsetof(PortRecord, framesTransmitted) - offsetof(PortRecord, timeoutCount)),
                sizeof transmitted);
    EXPECT_EQ(transmitted, 1u);  // the probe
    EXPECT_EQ(+open.record->framesTransmitted, 0u);

    uint16_t values[2] = {};
    RequestBlock read = TwoWordRead(host, open.index, 0, values);
    host.Submit(read);
    host.AdvanceClock(100);
    host.Delivered(open.index, TwoWordAnswer());
    ASSERT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+open.record->framesTransmitted, 1u);
    EXPECT_EQ(+open.record->framesReceived, 1u);
    EXPECT_EQ(+open.record->readRequests, 1u);
}

}  // namespace
}  // namespace test
}  // namespace kaltry

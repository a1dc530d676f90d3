// The per-unit count of unanswered exchanges, through Driver and the
// exchange engine: repeated "no response" (21) turns into 23 once the count
// has passed retryLimit, and any other outcome sets the count back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/port_support.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

enum class Answer { kNone, kGood, kBadSum };

struct Exchange {
    Answer answer;
    int reads;         // submitted together, so that they share one frame
    int32_t status;    // every read of the frame completes with it
    int16_t failures;  // the unit's count afterwards
};

struct FailureCase {
    const char* name;
    uint16_t retryLimit;
    std::vector<Exchange> exchanges;
};

class UnitFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UnitFailures, CountsUnansweredExchanges) {
    const FailureCase& c = GetParam();
    DriverHost host;
    DriverInfoBlock* info = host.InfoBlock();
    ASSERT_NE(info, nullptr);
    const uint16_t shipped = info->retryLimit;
    info->retryLimit = c.retryLimit;
    OpenedPort open = OpenWithUnit(host);

    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Exchange& exchange = c.exchanges[i];
        SCOPED_TRACE(i);
        uint16_t values[2][2] = {};
        RequestBlock reads[2];
        for (int r = 0; r < exchange.reads; ++r) {
            reads[r] = TwoWordRead(host, open.index, 0, values[r]);
            host.Submit(reads[r]);
        }
        host.ClearWritten(open.index);
        host.AdvanceClock(100);
        // The reads went out in one frame.
        ASSERT_EQ(host.Written(open.index).size(), 1u);
        if (exchange.answer == Answer::kGood) host.Delivered(open.index, TwoWordAnswer());
        if (exchange.answer == Answer::kBadSum) {
            host.Delivered(open.index, std::string("\x02") + "0101OK1234ABCD" + "00" + "\x03\r");
        }
        for (int r = 0; r < exchange.reads; ++r) {
            ASSERT_TRUE(RunUntilCompleted(host, reads[r])) << r;
            EXPECT_EQ(+reads[r].status, +exchange.status) << r;
        }
        if (exchange.answer == Answer::kNone) {
            // One transmission and then one retransmission per retry.
            EXPECT_EQ(host.Written(open.index).size(), static_cast<size_t>(c.retryLimit & 0xFF) + 1);
        }
        EXPECT_EQ(+open.units[0].failures, +exchange.failures);
    }
    info->retryLimit = shipped;
}

const FailureCase kFailureCases[] = {
    // Three times 21 and 23 from the fourth on; an answer resets the count.
    {"RetryLimitTwo",
     2,
     {{Answer::kNone, 1, 21, 1},
      {Answer::kNone, 1, 21, 2},
      {Answer::kNone, 1, 21, 3},
      {Answer::kNone, 1, 23, 4},
      {Answer::kNone, 1, 23, 5},
      {Answer::kGood, 1, 0, 0},
      {Answer::kNone, 1, 21, 1}}},
    {"RetryLimitZero", 0, {{Answer::kNone, 1, 21, 1}, {Answer::kNone, 1, 23, 2}, {Answer::kNone, 1, 23, 3}}},
    {"RetryLimitThree",
     3,
     {{Answer::kNone, 1, 21, 1},
      {Answer::kNone, 1, 21, 2},
      {Answer::kNone, 1, 21, 3},
      {Answer::kNone, 1, 21, 4},
      {Answer::kNone, 1, 23, 5}}},
    // A bad answer to the last transmission ends the exchange with its own
    // status, which is not "no response": the count goes back to 0.
    {"BadResponseResets", 0, {{Answer::kNone, 1, 21, 1}, {Answer::kBadSum, 1, 320, 0}, {Answer::kNone, 1, 21, 1}}},
    // Two reads of the failing unit in one frame: the first turns the port's
    // status into 23, so the second completes with 23 too, and under that
    // status its unit's count goes back to 0.
    {"SecondOfAFrameSees23",
     0,
     {{Answer::kNone, 1, 21, 1}, {Answer::kNone, 2, 23, 0}, {Answer::kNone, 1, 21, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnitFailures, ::testing::ValuesIn(kFailureCases),
                         CaseName());

}  // namespace
}  // namespace test
}  // namespace kaltry

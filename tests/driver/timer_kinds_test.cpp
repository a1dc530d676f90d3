// The exchange on hosts whose StartTimer differs: one restarts a running
// timer, the other leaves it running. The poll and transmit timers are
// started only when they are not running, so both hosts see the same
// pace: a transmit delay elapses once, admissions faster than the poll
// period do not push the tick back, and a port that is fed from its own
// completions sends a frame at every tick.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "driver/exchange_script.h"
#include "hostemu/virtual_clock.h"

namespace kaltry {
namespace test {
namespace {

using StartTimerMode = hostemu::RunningTimerStart;

const std::string kReadFrame = Frame("01010WRDD0100,02");
const std::string kReadAnswer = Answer("0101OK1234ABCD");

const char* ModeName(StartTimerMode mode) { return mode == StartTimerMode::kRestartPeriod ? "Restart" : "KeepRunning"; }

// A controller that answers every frame written on the port after answerMs,
// driving the virtual clock in steps of 1 ms.
class AnsweringLine {
public:
    AnsweringLine(DriverHost& host, int16_t port, uint32_t answerMs)
        : host_(host), port_(port), answerMs_(answerMs), seen_(host.Written(port).size()) {}

    void Run(uint32_t ms) {
        for (uint32_t t = 0; t < ms; ++t) {
            host_.AdvanceClock(1);
            std::vector<std::string> written = host_.Written(port_);
            for (; seen_ < written.size(); ++seen_) {
                writeTimes_.push_back(host_.Now());
                due_.push_back(host_.Now() + answerMs_);
            }
            while (!due_.empty() && due_.front() <= host_.Now()) {
                due_.erase(due_.begin());
                host_.Delivered(port_, kReadAnswer);
            }
        }
    }
    const std::vector<uint32_t>& WriteTimes() const { return writeTimes_; }

private:
    DriverHost& host_;
    int16_t port_;
    uint32_t answerMs_;
    size_t seen_;
    std::vector<uint32_t> due_;
    std::vector<uint32_t> writeTimes_;
};

class TimerKinds : public ::testing::TestWithParam<StartTimerMode> {};

// A delay of a poll period or more still elapses: the frame goes out once,
// the delay after the tick that built it, and the read completes.
TEST_P(TimerKinds, ATransmitDelayWritesTheFrameOnce) {
    for (int16_t delay : {100, 150, 1000}) {
        SCOPED_TRACE(delay);
        DriverHost host;
        hostemu::SetRunningTimerStart(GetParam());
        ExchangePort line = OpenWithUnits(host, {"1"});
        host.InfoBlock()->transmitDelay = static_cast<uint16_t>(delay);
        AnsweringLine controller(host, line.index, 20);
        uint16_t values[2] = {};
        RequestBlock read = WordRead(host, line, values, 2, 100);
        host.Submit(read);
        const uint32_t submitted = host.Now();
        controller.Run(5000);
        ASSERT_EQ(controller.WriteTimes().size(), 1u) << "written once, then never again";
        EXPECT_LE(controller.WriteTimes()[0], submitted + 100 + delay);
        EXPECT_GE(controller.WriteTimes()[0], submitted + delay);
        ASSERT_EQ(host.CompletionCount(read), 1);
        EXPECT_EQ(+read.status, 0);
        EXPECT_EQ(values[0], 0x1234);
        EXPECT_EQ(values[1], 0xABCD);
    }
}

// A unit probe admitted on a port with a long transmit delay is answered too.
TEST_P(TimerKinds, AProbeGoesOutWithALongTransmitDelay) {
    DriverHost host;
    hostemu::SetRunningTimerStart(GetParam());
    OpenedPort opened = host.OpenPort("MEM1", 4);
    ASSERT_EQ(+opened.status, 0);
    host.InfoBlock()->transmitDelay = 1000;
    AnsweringLine controller(host, opened.index, 20);
    RequestBlock& probe = host.ProbeUnit(opened.index, "1");
    controller.Run(6000);
    ASSERT_EQ(host.CompletionCount(probe), 1);
    EXPECT_EQ(+probe.status, 0);
}

// One read admitted every 50 ms for 2 s: every tick builds and writes a
// frame, none is lost to a tick pushed back by the admissions.
TEST_P(TimerKinds, AdmissionsFasterThanThePollPeriodSendAFrameAtEveryTick) {
    DriverHost host;
    hostemu::SetRunningTimerStart(GetParam());
    ExchangePort line = OpenWithUnits(host, {"1"});
    AnsweringLine controller(host, line.index, 20);
    std::vector<RequestBlock> reads(40);
    std::vector<std::array<uint16_t, 2>> values(40);
    for (size_t i = 0; i < reads.size(); ++i) {
        reads[i] = WordRead(host, line, values[i].data(), 2, 100);
        host.Submit(reads[i]);
        controller.Run(50);
    }
    // 2 s hold 20 ticks; the first may fall up to a period after the first
    // admission.
    EXPECT_GE(controller.WriteTimes().size(), 19u);
    for (size_t i = 1; i < controller.WriteTimes().size(); ++i) {
        EXPECT_EQ(controller.WriteTimes()[i] - controller.WriteTimes()[i - 1], 100u) << "write " << i;
    }
}

// The host submits the next read from the completion of the last one; the
// controller answers in 20 ms. The port sends one frame at every tick.
TEST_P(TimerKinds, ACompletionDrivenPortReachesTheTickRate) {
    DriverHost host;
    hostemu::SetRunningTimerStart(GetParam());
    ExchangePort line = OpenWithUnits(host, {"1"});
    AnsweringLine controller(host, line.index, 20);
    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    int completed = 0;
    bool feeding = true;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &read && feeding) {
            ++completed;
            EXPECT_EQ(+request->status, 0);
            host.Submit(read);
        }
        return 0;
    });
    host.Submit(read);
    controller.Run(10000);
    feeding = false;
    host.OnCompletion(nullptr);
    // 10 s hold 100 ticks.
    EXPECT_GE(controller.WriteTimes().size(), 99u);
    EXPECT_GE(completed, 98);
}

// A frame that is never answered: each transmission gets the full response
// time-out from its own write, on either host, and the read completes with
// 21 one time-out after the last one.
TEST_P(TimerKinds, EachTransmissionGetsAFullTimeOut) {
    DriverHost host;
    hostemu::SetRunningTimerStart(GetParam());
    ExchangePort line = OpenWithUnits(host, {"1"});
    ScriptedController controller(host, line.index);
    for (int i = 0; i < 3; ++i) controller.Ignore(kReadFrame);
    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    host.Submit(read);
    uint32_t completedAt = 0;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &read) completedAt = host.Now();
        return 0;
    });
    controller.Run(4000);
    host.OnCompletion(nullptr);
    ASSERT_EQ(controller.WriteTimes().size(), 3u);
    ASSERT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+read.status, 21);
    const std::vector<uint32_t>& at = controller.WriteTimes();
    for (size_t i = 1; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[i - 1], 1000u) << "retransmission " << i;
        EXPECT_LE(at[i] - at[i - 1], 1100u) << "retransmission " << i;
    }
    EXPECT_EQ(completedAt - at.back(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(StartTimer, TimerKinds,
                         ::testing::Values(StartTimerMode::kRestartPeriod, StartTimerMode::kKeepRunning),
                         [](const ::testing::TestParamInfo<StartTimerMode>& param) {
                             return std::string(ModeName(param.param));
                         });

}  // namespace
}  // namespace test
}  // namespace kaltry

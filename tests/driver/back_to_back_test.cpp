// Back-to-back sending on the virtual clock, on hosts whose StartTimer
// restarts a running timer and on hosts that leave it running: with
// BackToBack set, the next frame goes out when an exchange ends (a good
// answer, an "ER", the last time-out) plus InterFrameGap and transmitDelay;
// retransmissions, grouped frames and probes keep their ways; without it
// every frame goes out at a poll tick, as it always has.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/exchange_script.h"
#include "hostemu/virtual_clock.h"

namespace kaltry {
namespace test {
namespace {

using StartTimerMode = hostemu::RunningTimerStart;

const std::string kFrameA = Frame("01010WRDD0100,10");
const std::string kFrameB = Frame("01010WRDD0200,10");
const std::string kAnswerA = Answer("0101OK" + std::string(40, '1'));
const std::string kAnswerB = Answer("0101OK" + std::string(40, '2'));
constexpr uint32_t kAnswerAfterMs = 7;

enum class Ending { kAnswer, kErrorAnswer, kFinalTimeOut };

std::string Parameters(bool backToBack, int gap) {
    return "[Kaltry]\nBackToBack=" + std::to_string(backToBack ? 1 : 0) + "\nInterFrameGap=" + std::to_string(gap) +
           "\n";
}

// What the line saw of two reads, A and then B, handed over together.
struct TwoReads {
    std::vector<std::string> frames;
    std::vector<uint32_t> writeTimes;
    uint32_t endOfA = 0;  // when A completed
    int32_t statusA = -1;
    int32_t statusB = -1;
    int completionsA = 0;
    int completionsB = 0;
    uint32_t valueB = 0;
};

struct TwoReadsSetup {
    std::string parameters;  // "" for none
    StartTimerMode rule;
    Ending ending = Ending::kAnswer;
    int16_t transmitDelay = 0;
    bool bFromCompletion = false;  // B is handed over by A's completion routine
    uint32_t runMs = 6000;         // of the virtual clock
};

TwoReads RunTwoReads(const TwoReadsSetup& setup) {
    DriverHostOptions options;
    options.parameters = setup.parameters;
    DriverHost host(options);
    hostemu::SetRunningTimerStart(setup.rule);
    ExchangePort line = OpenWithUnits(host, {"1"});
    host.InfoBlock()->transmitDelay = static_cast<uint16_t>(setup.transmitDelay);
    ScriptedController controller(host, line.index);
    switch (setup.ending) {
        case Ending::kAnswer: controller.Reply(kFrameA, {{kAnswerAfterMs, kAnswerA}}); break;
        case Ending::kErrorAnswer: controller.Reply(kFrameA, {{kAnswerAfterMs, Answer("0101ER04")}}); break;
        case Ending::kFinalTimeOut:
            for (int i = 0; i < 3; ++i) controller.Ignore(kFrameA);
            break;
    }
    controller.Reply(kFrameB, {{kAnswerAfterMs, kAnswerB}});
    uint16_t a[10] = {};
    uint16_t b[10] = {};
    RequestBlock readA = WordRead(host, line, a, 10, 100);
    RequestBlock readB = WordRead(host, line, b, 10, 200);
    TwoReads seen;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &readA) {
            seen.endOfA = host.Now();
            if (setup.bFromCompletion) host.Submit(readB);
        }
        return 0;
    });
    host.Submit(readA);
    if (!setup.bFromCompletion) host.Submit(readB);
    controller.Run(setup.runMs);
    host.OnCompletion(nullptr);
    seen.frames = controller.Frames();
    seen.writeTimes = controller.WriteTimes();
    seen.statusA = readA.status;
    seen.statusB = readB.status;
    seen.completionsA = host.CompletionCount(readA);
    seen.completionsB = host.CompletionCount(readB);
    seen.valueB = b[9];
    EXPECT_EQ(host.HostMisuse(), "");
    return seen;
}

const char* ModeName(StartTimerMode mode) { return mode == StartTimerMode::kRestartPeriod ? "Restart" : "KeepRunning"; }

class BackToBack : public ::testing::TestWithParam<StartTimerMode> {};

struct EndCase {
    const char* name;
    Ending ending;
    int gap;
    int16_t transmitDelay;
    bool bFromCompletion;
    int32_t statusA;
    size_t writesOfA;
};

// B goes out when A's exchange has ended, however it ended, plus the gap
// and the transmit delay; also when A's completion routine hands B over.
TEST_P(BackToBack, TheNextFrameGoesOutAtTheEndOfTheExchangePlusTheGap) {
    const EndCase cases[] = {
        {"good answer, no gap", Ending::kAnswer, 0, 0, false, 0, 1},
        {"good answer, gap 5", Ending::kAnswer, 5, 0, false, 0, 1},
        {"good answer, gap 37, delay 20", Ending::kAnswer, 37, 20, false, 0, 1},
        {"good answer, gap 250", Ending::kAnswer, 250, 0, false, 0, 1},
        {"ER answer, gap 5", Ending::kErrorAnswer, 5, 0, false, 263, 1},
        {"last time-out, gap 5", Ending::kFinalTimeOut, 5, 0, false, 21, 3},
        {"last time-out, no gap, delay 30", Ending::kFinalTimeOut, 0, 30, false, 21, 3},
        {"handed over by the completion, gap 3", Ending::kAnswer, 3, 0, true, 0, 1},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        TwoReads seen =
            RunTwoReads({Parameters(true, c.gap), GetParam(), c.ending, c.transmitDelay, c.bFromCompletion});
        ASSERT_EQ(seen.frames.size(), c.writesOfA + 1);
        for (size_t i = 0; i < c.writesOfA; ++i) EXPECT_EQ(seen.frames[i], kFrameA);
        EXPECT_EQ(seen.frames.back(), kFrameB);
        EXPECT_EQ(seen.completionsA, 1);
        EXPECT_EQ(+seen.statusA, +c.statusA);
        EXPECT_EQ(seen.completionsB, 1);
        EXPECT_EQ(+seen.statusB, 0);
        EXPECT_EQ(seen.valueB, 0x2222u);
        EXPECT_EQ(seen.writeTimes.back(), seen.endOfA + static_cast<uint32_t>(c.gap + c.transmitDelay));
    }
}

// A gap below 0 is taken as none, one above 32767 ms as 32767 ms.
TEST_P(BackToBack, AGapOutsideItsRangeIsTakenAsTheNearestEnd) {
    const int gaps[][2] = {{-5, 0}, {40000, 32767}};
    for (const auto& gap : gaps) {
        SCOPED_TRACE(gap[0]);
        TwoReadsSetup setup{Parameters(true, gap[0]), GetParam()};
        setup.runMs = 34000;
        TwoReads seen = RunTwoReads(setup);
        ASSERT_EQ(seen.writeTimes.size(), 2u);
        EXPECT_EQ(seen.writeTimes[1], seen.endOfA + static_cast<uint32_t>(gap[1]));
    }
}

// Without the setting, or with it off and a gap given, every frame goes out
// at a poll tick, after the transmit delay: the times of a port that never
// heard of back-to-back sending.
TEST_P(BackToBack, WithTheSettingOffEveryFrameGoesOutAtATick) {
    const std::string configurations[] = {"", Parameters(false, 40)};
    for (const std::string& parameters : configurations) {
        for (Ending ending : {Ending::kAnswer, Ending::kFinalTimeOut}) {
            for (int16_t delay : {0, 30}) {
                SCOPED_TRACE(parameters + " ending " + std::to_string(static_cast<int>(ending)) + " delay " +
                             std::to_string(delay));
                TwoReads seen = RunTwoReads({parameters, GetParam(), ending, delay, false});
                ASSERT_GE(seen.writeTimes.size(), 2u);
                const uint32_t firstTick = seen.writeTimes.front() - static_cast<uint32_t>(delay);
                for (uint32_t at : seen.writeTimes) {
                    EXPECT_EQ((at - static_cast<uint32_t>(delay) - firstTick) % 100, 0u) << "written at " << at;
                }
                // B at the first tick from A's end on (the last time-out of
                // a frame written at a tick falls on a tick).
                const uint32_t bTick = seen.writeTimes.back() - static_cast<uint32_t>(delay);
                EXPECT_GE(bTick, seen.endOfA);
                EXPECT_LE(bTick, seen.endOfA + 100);
                EXPECT_EQ(+seen.statusB, 0);
            }
        }
    }
}

// Until an exchange ends nothing differs: a frame that is never answered is
// written at the same times with the setting on as with it off (each
// retransmission at the tick after its time-out), and completes with 21
// one time-out after its last transmission.
TEST_P(BackToBack, ATimeOutStillRetransmitsOnTime) {
    TwoReads paced = RunTwoReads({"", GetParam(), Ending::kFinalTimeOut});
    TwoReads eager = RunTwoReads({Parameters(true, 5), GetParam(), Ending::kFinalTimeOut});
    ASSERT_EQ(paced.writeTimes.size(), 4u);
    ASSERT_EQ(eager.writeTimes.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(eager.writeTimes[i], paced.writeTimes[i]) << "transmission " << i;
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_GE(eager.writeTimes[i] - eager.writeTimes[i - 1], 1000u);
        EXPECT_LE(eager.writeTimes[i] - eager.writeTimes[i - 1], 1100u);
    }
    EXPECT_EQ(eager.endOfA, paced.endOfA);
    EXPECT_EQ(eager.endOfA - eager.writeTimes[2], 1000u);
    EXPECT_EQ(eager.writeTimes[3], eager.endOfA + 5);
}

// Small reads that wait when an exchange ends still go out in one grouped
// frame, built at the end of the gap, and each gets its own values.
TEST_P(BackToBack, SmallReadsThatWaitStillMeetInAGroupedFrame) {
    DriverHostOptions options;
    options.parameters = Parameters(true, 2);
    DriverHost host(options);
    hostemu::SetRunningTimerStart(GetParam());
    ExchangePort line = OpenWithUnits(host, {"1"});
    ScriptedController controller(host, line.index);
    const std::string grouped = Frame("01010WRR03D0300,D0301,D0400");
    controller.Reply(kFrameA, {{kAnswerAfterMs, kAnswerA}});
    controller.Reply(grouped, {{kAnswerAfterMs, Answer("0101OK00B100B200C1")}});
    uint16_t a[10] = {};
    uint16_t b[2] = {};
    uint16_t c[1] = {};
    RequestBlock readA = WordRead(host, line, a, 10, 100);
    RequestBlock readB = WordRead(host, line, b, 2, 300);
    RequestBlock readC = WordRead(host, line, c, 1, 400);
    uint32_t endOfA = 0;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &readA) endOfA = host.Now();
        return 0;
    });
    for (RequestBlock* read : {&readA, &readB, &readC}) host.Submit(*read);
    controller.Run(1000);
    host.OnCompletion(nullptr);
    ASSERT_EQ(controller.Frames(), (std::vector<std::string>{kFrameA, grouped}));
    EXPECT_EQ(controller.WriteTimes()[1], endOfA + 2);
    for (RequestBlock* read : {&readA, &readB, &readC}) {
        EXPECT_EQ(host.CompletionCount(*read), 1);
        EXPECT_EQ(+read->status, 0);
    }
    EXPECT_EQ(b[0], 0x00B1);
    EXPECT_EQ(b[1], 0x00B2);
    EXPECT_EQ(c[0], 0x00C1);
}

// A unit probe that waits behind a read goes out at the end of the read's
// exchange plus the gap, traced as a transmission, and registers the unit.
TEST_P(BackToBack, AProbeThatWaitsGoesOutAtTheEndOfTheExchange) {
    DriverHostOptions options;
    options.parameters = Parameters(true, 4);
    DriverHost host(options);
    hostemu::SetRunningTimerStart(GetParam());
    ExchangePort line = OpenWithUnits(host, {"1"});
    host.HookTrace(line.index, 0);
    ScriptedController controller(host, line.index);
    controller.Reply(kFrameA, {{kAnswerAfterMs, kAnswerA}});
    controller.Reply(ProbeFrame("02"), {{kAnswerAfterMs, Answer("0201OK0000")}});
    uint16_t a[10] = {};
    RequestBlock readA = WordRead(host, line, a, 10, 100);
    uint32_t endOfA = 0;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &readA) endOfA = host.Now();
        return 0;
    });
    host.Submit(readA);
    RequestBlock& probe = host.ProbeUnit(line.index, "2");
    controller.Run(1000);
    host.OnCompletion(nullptr);
    ASSERT_EQ(controller.Frames(), (std::vector<std::string>{kFrameA, ProbeFrame("02")}));
    EXPECT_EQ(controller.WriteTimes()[1], endOfA + 4);
    EXPECT_EQ(host.CompletionCount(probe), 1);
    EXPECT_EQ(+probe.status, 0);
    EXPECT_EQ(host.TraceLabels(), (std::vector<std::string>{"Transmit", "OK RESPONSE", "Transmit", "OK RESPONSE"}));
}

// A unit registered during a long gap restarts the response timer, whose
// expiry falls inside the gap: the gap is still kept, the probe and the
// read that wait go out after it one at a time, and nothing is written
// twice.
TEST_P(BackToBack, AResponseTimeOutInsideTheGapKeepsTheGap) {
    DriverHostOptions options;
    options.parameters = Parameters(true, 1500);
    DriverHost host(options);
    hostemu::SetRunningTimerStart(GetParam());
    ExchangePort line = OpenWithUnits(host, {"1"});
    ScriptedController controller(host, line.index);
    controller.Reply(kFrameA, {{kAnswerAfterMs, kAnswerA}});
    controller.Reply(kFrameB, {{kAnswerAfterMs, kAnswerB}});
    controller.Reply(ProbeFrame("02"), {{kAnswerAfterMs, Answer("0201OK0000")}});
    uint16_t a[10] = {};
    uint16_t b[10] = {};
    RequestBlock readA = WordRead(host, line, a, 10, 100);
    RequestBlock readB = WordRead(host, line, b, 10, 200);
    uint32_t endOfA = 0;
    RequestBlock* probe = nullptr;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &readA) endOfA = host.Now();
        return 0;
    });
    host.Submit(readA);
    host.Submit(readB);
    controller.Run(120);  // the tick, and A's answer
    ASSERT_NE(endOfA, 0u);
    probe = &host.ProbeUnit(line.index, "2");  // in the gap
    controller.Run(5000);
    host.OnCompletion(nullptr);
    ASSERT_EQ(controller.Frames(), (std::vector<std::string>{kFrameA, kFrameB, ProbeFrame("02")}));
    EXPECT_EQ(controller.WriteTimes()[1], endOfA + 1500);
    EXPECT_EQ(host.CompletionCount(readB), 1);
    EXPECT_EQ(+readB.status, 0);
    EXPECT_EQ(host.CompletionCount(*probe), 1);
    EXPECT_EQ(+probe->status, 0);
}

// What a port does before any exchange has ended is what it always did: the
// probe of a unit registered right after the open goes out at the tick
// after the first expiry of the response timer, traced "ReTransmit".
TEST_P(BackToBack, AProbeRightAfterTheOpenGoesOutAsBefore) {
    struct Seen {
        std::vector<uint32_t> writeTimes;
        std::vector<std::string> labels;
        int32_t status;
    };
    auto run = [&](const std::string& parameters) {
        DriverHostOptions options;
        options.parameters = parameters;
        DriverHost host(options);
        hostemu::SetRunningTimerStart(GetParam());
        OpenedPort opened = host.OpenPort("MEM1", 2);
        EXPECT_EQ(+opened.status, 0);
        host.HookTrace(opened.index, 0);
        ScriptedController controller(host, opened.index);
        controller.Reply(ProbeFrame("01"), {{kAnswerAfterMs, ProbeAnswer()}});
        RequestBlock& probe = host.ProbeUnit(opened.index, "1");
        controller.Run(2000);
        return Seen{controller.WriteTimes(), host.TraceLabels(), probe.status};
    };
    Seen paced = run("");
    Seen eager = run(Parameters(true, 0));
    EXPECT_EQ(eager.writeTimes, paced.writeTimes);
    EXPECT_EQ(eager.labels, paced.labels);
    EXPECT_EQ(eager.labels, (std::vector<std::string>{"ReTransmit", "OK RESPONSE"}));
    EXPECT_EQ(+eager.status, 0);
}

// A port fed faster than the tick sends frame after frame with the gap
// between an answer and the next command, and ticks that fall inside a gap
// send nothing early.
TEST_P(BackToBack, AQueueOfReadsGoesOutFrameAfterFrame) {
    DriverHostOptions options;
    options.parameters = Parameters(true, 3);
    DriverHost host(options);
    hostemu::SetRunningTimerStart(GetParam());
    ExchangePort line = OpenWithUnits(host, {"1"});
    ScriptedController controller(host, line.index);
    constexpr int kReads = 40;
    std::vector<RequestBlock> reads(kReads);
    std::vector<std::array<uint16_t, 10>> values(kReads);
    std::vector<uint32_t> ends;
    for (int i = 0; i < kReads; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "01010WRDD%04d,10", 1000 + i);
        // Answers taking 30 to 59 ms, so that the ticks fall anywhere.
        controller.Reply(Frame(text), {{30u + static_cast<uint32_t>(i * 7 % 30), kAnswerA}});
        reads[i] = WordRead(host, line, values[i].data(), 10, 1000 + i);
    }
    host.OnCompletion([&](RequestBlock*) -> int32_t {
        ends.push_back(host.Now());
        return 0;
    });
    for (RequestBlock& read : reads) host.Submit(read);
    controller.Run(5000);
    host.OnCompletion(nullptr);
    ASSERT_TRUE(controller.RulesUsed());
    ASSERT_EQ(ends.size(), static_cast<size_t>(kReads));
    const std::vector<uint32_t>& at = controller.WriteTimes();
    for (int i = 1; i < kReads; ++i) EXPECT_EQ(at[i], ends[i - 1] + 3) << "read " << i;
    for (RequestBlock& read : reads) EXPECT_EQ(+read.status, 0);
}

INSTANTIATE_TEST_SUITE_P(StartTimer, BackToBack,
                         ::testing::Values(StartTimerMode::kRestartPeriod, StartTimerMode::kKeepRunning),
                         [](const ::testing::TestParamInfo<StartTimerMode>& param) {
                             return std::string(ModeName(param.param));
                         });

}  // namespace
}  // namespace test
}  // namespace kaltry

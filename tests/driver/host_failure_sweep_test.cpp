// The host-failure sweep: one scenario of a host's life with the driver
// (load, open, probe, a word read, a bit write read back, a grouped read, a
// text read, a cancel, a last read, close, release), run again and again
// with the Nth call of one host operation failing, once or from then on, for
// N = 1, 2, ... until a run makes fewer than N calls and nothing is left to
// fail. After every run:
//   - each request was completed exactly once, or taken back by its cancel;
//     a read that succeeded holds the controller's values;
//   - a failed load or open says so with its status and message and leaves
//     nothing behind; after a single failure the port works again;
//   - after close no timer is alive, no receive routine is installed (unless
//     the host refused to remove it, and then it does nothing) and the slot
//     is free.
// The controller is the simulator's core, answering at once on the port's
// in-memory channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/port_support.h"
#include "hostemu/channels.h"
#include "hostemu/host_faults.h"
#include "hostemu/queues.h"
#include "hostemu/recorder.h"
#include "hostemu/timer_table.h"
#include "hostemu/virtual_clock.h"
#include "sim/line.h"

namespace kaltry {
namespace test {
namespace {

using hostemu::HostOperation;

constexpr int kSweepLimit = 400;  // more runs than this: the scenario never stops calling
constexpr uint32_t kSettleLimitMs = 20000;
constexpr char kPortName[] = "MEM1";
constexpr int kStation = 1;

// What the patterned station holds: word n = n + 0x100, bit n set when n is
// a multiple of 3.
uint16_t PatternWord(int address) { return static_cast<uint16_t>(address + 0x100 * kStation); }
uint16_t PatternBits(int address, int count) {
    uint16_t bits = 0;
    for (int k = 0; k < count; ++k) bits = static_cast<uint16_t>(bits | ((address + k) % 3 == 0 ? 1u << k : 0u));
    return bits;
}

// The simulator's core on one port's memory channel: every frame the
// driver writes is fed to it, and its answer delivered at once.
class Controller {
public:
    Controller(DriverHost& host, bool polled) : host_(host), line_(new sim::Line()), polled_(polled) {
        sim::LineConfig config;
        config.stations = {kStation};
        config.baud = 0;
        config.turnaround = 0;
        config.pattern = true;
        sim::InitLine(*line_, config, 0);
    }

    void Attach(int16_t port) {
        port_ = port;
        seen_ = host_.Written(port).size();
    }

    void Pump() {
        if (port_ < 0) return;
        std::vector<std::string> written = host_.Written(port_);
        sim::Micros now = static_cast<sim::Micros>(host_.Now()) * 1000;
        for (; seen_ < written.size(); ++seen_) {
            sim::Feed(*line_, written[seen_].data(), static_cast<int>(written[seen_].size()), now);
        }
        char answer[4096];
        int length = sim::Poll(*line_, now, answer, sizeof answer);
        if (length <= 0) return;
        host_.Delivered(port_, std::string(answer, static_cast<size_t>(length)));
        if (polled_) {
            RequestBlock poll = host_.Request(ports::kReceivePoll).Port(port_);
            host_.Submit(poll);
        }
    }

private:
    DriverHost& host_;
    std::unique_ptr<sim::Line> line_;
    bool polled_;
    int16_t port_ = -1;
    size_t seen_ = 0;
};

struct SweepCase {
    std::string name;
    HostOperation operation;
    bool persistent;
    bool polled;                           // the host collects characters with kind 8 instead of a receive routine
    hostemu::RunningTimerStart timerRule;  // what StartTimer does to a running timer
};

// Every operation, failed once and from then on, with a receive routine and
// with polled receive, under either rule for starting a running timer.
std::vector<SweepCase> SweepCases() {
    const HostOperation operations[] = {
        HostOperation::kChannelOpen,       HostOperation::kChannelSetReceiver, HostOperation::kChannelWriteShort,
        HostOperation::kChannelWriteZero,  HostOperation::kChannelReadError,   HostOperation::kChannelReadOverrun,
        HostOperation::kChannelCheck,      HostOperation::kCreateTimer,        HostOperation::kQueueRemoveNotFound,
        HostOperation::kSerialDriversOpen, HostOperation::kParameterGetInt,
    };
    std::vector<SweepCase> cases;
    for (hostemu::RunningTimerStart rule :
         {hostemu::RunningTimerStart::kRestartPeriod, hostemu::RunningTimerStart::kKeepRunning}) {
        for (bool polled : {false, true}) {
            for (HostOperation operation : operations) {
                for (bool persistent : {false, true}) {
                    std::string name = std::string(hostemu::HostOperationName(operation)) +
                                       (persistent ? "FromThenOn" : "Once") + (polled ? "Polled" : "") +
                                       (rule == hostemu::RunningTimerStart::kKeepRunning ? "TimersKeepRunning" : "");
                    cases.push_back(SweepCase{name, operation, persistent, polled, rule});
                }
            }
        }
    }
    return cases;
}

struct SweepCaseName {
    std::string operator()(const ::testing::TestParamInfo<SweepCase>& param) const { return param.param.name; }
};

// One run of the scenario on a fresh host with the fault armed before the
// load.
class SweepRun {
public:
    SweepRun(const SweepCase& sweep, int nth) : sweep_(sweep), nth_(nth) {}

    void Run() {
        DriverHostOptions options;
        options.refusalAllowed = true;
        options.beforeLoad = [this] {
            hostemu::SetRunningTimerStart(sweep_.timerRule);
            hostemu::FailNthCall(sweep_.operation, nth_, sweep_.persistent);
        };
        DriverHost host(options);
        host_ = &host;
        Controller controller(host, sweep_.polled);
        controller_ = &controller;
        if (Load() && Open()) {
            Exchanges();
            Close();
        }
        if (host.Loaded()) {
            RequestBlock release = host.Request(22);
            host.Submit(release);
        }
        EXPECT_EQ(host.HostMisuse(), "");
        failures_ = hostemu::HostFailureCount(sweep_.operation);
        controller_ = nullptr;
        host_ = nullptr;
    }

    // Whether the armed failure happened in this run.
    bool Injected() const { return failures_ > 0; }

private:
    bool Transient() const { return !sweep_.persistent; }

    // A refused load says why; a host loads again after one refusal.
    bool Load() {
        if (!host_->Loaded()) {
            EXPECT_EQ(hostemu::MessageBoxCount(), 1);
            EXPECT_STREQ(hostemu::MessageBoxCount() > 0 ? hostemu::MessageBoxAt(0)->text : "",
                         "Cannot find serial drivers\n");
            bool again = host_->Reload();
            EXPECT_EQ(again, Transient()) << "a second load after one refusal";
            if (!again) return false;
        }
        if (sweep_.polled) host_->InfoBlock()->polledReceive = 1;
        return true;
    }

    // A failed open shows its status and leaves nothing behind; one more
    // try after a single failure succeeds.
    bool Open() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            int boxes = hostemu::MessageBoxCount();
            OpenedPort open = host_->OpenPort(kPortName, 4);
            if (open.status == 0) {
                port_ = open.index;
                record_ = open.record;
                hostemu::ChannelInfo info = {};
                EXPECT_TRUE(hostemu::ChannelInfoOf(record_->channel, &info));
                EXPECT_EQ(info.receiver == nullptr, sweep_.polled) << "receive routine after the open";
                controller_->Attach(port_);
                return true;
            }
            char message[128];
            std::snprintf(message, sizeof message, "Error 0x%lx on opening '%s' for protocol 'Kaltry'",
                          static_cast<unsigned long>(static_cast<uint32_t>(open.status)), kPortName);
            EXPECT_EQ(hostemu::MessageBoxCount(), boxes + 1);
            EXPECT_STREQ(hostemu::MessageBoxCount() > boxes ? hostemu::MessageBoxAt(boxes)->text : "", message);
            EXPECT_EQ(+open.request.busy, 0);
            EXPECT_EQ(hostemu::LiveTimerCount(), 0) << "a failed open keeps a timer";
            ExpectNoReceiver(open.record->channel);
            ExpectSlotFree(open.index);
        }
        EXPECT_FALSE(Transient()) << "the open failed twice after a single failure";
        return false;
    }

    // Moves the clock in poll-sized steps, answering the driver's frames,
    // until every request has completed or the bound has passed.
    void Settle(const std::vector<RequestBlock*>& requests) {
        for (uint32_t waited = 0; waited < kSettleLimitMs; waited += 100) {
            controller_->Pump();
            bool all = true;
            for (const RequestBlock* request : requests) all = all && host_->CompletionCount(*request) > 0;
            if (all) return;
            host_->AdvanceClock(100);
        }
        controller_->Pump();
    }

    // Completed exactly once, no longer busy, not in a queue.
    void ExpectCompletedOnce(const RequestBlock& request, const char* what) {
        EXPECT_EQ(host_->CompletionCount(request), 1) << what << " lost or completed twice";
        EXPECT_EQ(+request.busy, 0) << what;
        EXPECT_EQ(hostemu::QueueOf(&request), nullptr) << what << " still queued";
    }

    RequestBlock WordRead(int32_t address, int16_t count, uint16_t* values) {
        return host_->Request(ports::kRead).Port(port_).Unit(0).Data(values).DataType(1).Count(count).Address(address);
    }

    // Submits the probe, once more when it failed (a host asks again).
    void Probe() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            RequestBlock& probe = host_->ProbeUnit(port_, "1");
            Settle({&probe});
            ExpectCompletedOnce(probe, "the probe");
            EXPECT_EQ(+probe.unit, 0);
            if (probe.status == 0) return;
        }
    }

    void Exchanges() {
        host_->AdvanceClock(1000);
        Probe();

        uint16_t words[2] = {};
        RequestBlock read = WordRead(100, 2, words);
        host_->Submit(read);
        Settle({&read});
        ExpectCompletedOnce(read, "the word read");
        if (read.status == 0) {
            EXPECT_EQ(words[0], PatternWord(100));
            EXPECT_EQ(words[1], PatternWord(101));
        }

        // Nine bits written, then read back.
        uint8_t ones[2] = {0xFF, 0x01};
        RequestBlock write =
            host_->Request(ports::kWrite).Port(port_).Unit(0).Data(ones).DataType(0).Width(1).Count(9).Address(20);
        host_->Submit(write);
        Settle({&write});
        ExpectCompletedOnce(write, "the bit write");
        uint16_t bits[1] = {0xEEEE};
        RequestBlock bitRead =
            host_->Request(ports::kRead).Port(port_).Unit(0).Data(bits).DataType(0).Width(1).Count(9).Address(20);
        host_->Submit(bitRead);
        Settle({&bitRead});
        ExpectCompletedOnce(bitRead, "the bit read");
        if (bitRead.status == 0) {
            // A write whose answer was lost may still have been carried out.
            if (write.status == 0) {
                EXPECT_EQ(bits[0], 0x1FF);
            } else {
                EXPECT_TRUE(bits[0] == 0x1FF || bits[0] == PatternBits(20, 9)) << bits[0];
            }
        }

        // Two small reads waiting together go out as one grouped frame.
        uint16_t first[2] = {};
        uint16_t second[1] = {};
        RequestBlock groupA = WordRead(10, 2, first);
        RequestBlock groupB = WordRead(20, 1, second);
        host_->Submit(groupA);
        host_->Submit(groupB);
        Settle({&groupA, &groupB});
        ExpectCompletedOnce(groupA, "the first grouped read");
        ExpectCompletedOnce(groupB, "the second grouped read");
        if (groupA.status == 0) {
            EXPECT_EQ(first[0], PatternWord(10));
            EXPECT_EQ(first[1], PatternWord(11));
        }
        if (groupB.status == 0) {
            EXPECT_EQ(second[0], PatternWord(20));
        }

        char text[40];
        std::memset(text, 'x', sizeof text);
        RequestBlock info = host_->Request(ports::kRead).Port(port_).Unit(0).Data(text).DataType(7).Count(1);
        host_->Submit(info);
        Settle({&info});
        ExpectCompletedOnce(info, "the text read");
        if (info.status == 0) {
            EXPECT_STREQ(text, "SIM STATION 01 V1.0");
        }

        Cancel();

        // After a single failure the port works again.
        bool healthy = false;
        for (int attempt = 0; attempt < 3 && !healthy; ++attempt) {
            uint16_t last[2] = {};
            RequestBlock again = WordRead(100, 2, last);
            host_->Submit(again);
            Settle({&again});
            ExpectCompletedOnce(again, "the last read");
            healthy = again.status == 0 && last[0] == PatternWord(100) && last[1] == PatternWord(101);
        }
        if (Transient()) {
            EXPECT_TRUE(healthy) << "the port did not recover from a single failure";
        }
    }

    // A read cancelled while it waits: taken back and never completed, or,
    // when the queue did not give it up, completed once later.
    void Cancel() {
        uint16_t values[1] = {};
        RequestBlock read = WordRead(30, 1, values);
        host_->Submit(read);
        read.kind = ports::kCancel;
        int32_t removed = host_->Submit(read);
        EXPECT_EQ(+read.busy, 0);
        bool stillQueued = hostemu::QueueOf(&read) != nullptr;
        if ((removed & 0xFF) != 0) {
            EXPECT_FALSE(stillQueued);
            EXPECT_EQ(+read.status, 0);
        } else {
            EXPECT_EQ(+read.status, 19);
        }
        if (stillQueued) {
            Settle({&read});
            ExpectCompletedOnce(read, "a read whose cancel was refused");
        } else {
            host_->AdvanceClock(300);
            controller_->Pump();
            EXPECT_EQ(host_->CompletionCount(read), 0) << "a cancelled read was completed";
        }
    }

    void Close() {
        ChannelHandle channel = record_->channel;
        int setReceivers = hostemu::SetReceiverCallCount();
        EXPECT_EQ(host_->ClosePort(port_), 0);
        EXPECT_EQ(hostemu::LiveTimerCount(), 0) << "close left a timer alive";
        ExpectSlotFree(port_);
        // The removal is the one ChannelSetReceiver call the close makes.
        const hostemu::SetReceiverCall* removal =
            hostemu::SetReceiverCallCount() > setReceivers ? hostemu::SetReceiverCallAt(setReceivers) : nullptr;
        ASSERT_NE(removal, nullptr);
        EXPECT_EQ(removal->routine, nullptr);
        if (removal->result == 0) {
            ExpectNoReceiver(channel);
            return;
        }
        // The host kept the routine: when it runs, the closed port is left alone.
        uint32_t interrupts = record_->receiveInterrupts;
        int completions = host_->CompletionCount();
        hostemu::NotifyReceiver(channel);
        EXPECT_EQ(+record_->receiveInterrupts, interrupts);
        EXPECT_EQ(host_->CompletionCount(), completions);
    }

    void ExpectNoReceiver(ChannelHandle channel) {
        hostemu::ChannelInfo info = {};
        if (hostemu::ChannelInfoOf(channel, &info)) {
            EXPECT_EQ(info.receiver, nullptr) << "a receive routine was left on the channel";
        }
    }

    // Requests on a free slot are refused with 18.
    void ExpectSlotFree(int16_t index) {
        RequestBlock probe = host_->Request(ports::kStatistics).Port(index);
        host_->Submit(probe);
        EXPECT_EQ(+probe.status, 18) << "slot " << index << " is still taken";
    }

    const SweepCase& sweep_;
    int nth_;
    DriverHost* host_ = nullptr;
    Controller* controller_ = nullptr;
    int16_t port_ = -1;
    PortRecord* record_ = nullptr;
    int failures_ = 0;
};

class HostFailureSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(HostFailureSweep, EveryCallFailsInTurn) {
    int nth = 1;
    for (; nth <= kSweepLimit; ++nth) {
        SCOPED_TRACE(::testing::Message() << hostemu::HostOperationName(GetParam().operation) << " call " << nth
                                          << (GetParam().persistent ? " and every later one" : "") << " fails");
        SweepRun run(GetParam(), nth);
        run.Run();
        if (::testing::Test::HasFatalFailure()) return;
        if (!run.Injected()) break;
    }
    EXPECT_LE(nth, kSweepLimit) << "the scenario kept calling the operation";
    ::testing::Test::RecordProperty("runs", nth);
    // Every operation is called at least once by the scenario.
    EXPECT_GT(nth, 1);
}

INSTANTIATE_TEST_SUITE_P(Operations, HostFailureSweep, ::testing::ValuesIn(SweepCases()), SweepCaseName());

}  // namespace
}  // namespace test
}  // namespace kaltry

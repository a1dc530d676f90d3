// A second look at the driver under real hosts, for what the other suites
// leave open: a response time-out that does not fall on a poll tick and the
// polled receive path, on either kind of StartTimer; statistics cleared on
// one thread while the engine counts on another; a line restarted from the
// completion of a refused admission. Everything goes through Driver, the records and
// the callbacks; the oracles are literal numbers and frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "hostemu/memory_channel.h"
#include "hostemu/timer_table.h"
#include "hostemu/virtual_clock.h"
#include "support/driver_host.h"

namespace {

using hostemu::RunningTimerStart;
using kaltry::test::DriverHost;
using kaltry::test::OpenedPort;

const RunningTimerStart kBothKinds[] = {RunningTimerStart::kRestartPeriod, RunningTimerStart::kKeepRunning};

const char* KindName(RunningTimerStart rule) {
    return rule == RunningTimerStart::kRestartPeriod ? "restarting StartTimer" : "kept-running StartTimer";
}

// A controller's answer: STX, 0101, the marker and the data, the checksum of
// everything after STX, ETX, CR.
std::string Answer(const std::string& body) {
    std::string text = "0101" + body;
    unsigned sum = 0;
    for (char c : text) sum += static_cast<unsigned char>(c);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    return "\x02" + text + digits + "\x03\r";
}
std::string Ok(const std::string& data) { return Answer("OK" + data); }

// An open port with unit 0 registered at station 1 and its probe answered.
struct ReadyPort {
    int16_t index = -1;
    int16_t unit = -1;
    PortRecord* record = nullptr;
    hostemu::MemoryChannel* channel = nullptr;
};

size_t WaitForWrites(DriverHost& host, int16_t port, size_t count, uint32_t limitMs) {
    for (uint32_t t = 0; t < limitMs && host.Written(port).size() < count; t += 10) host.AdvanceClock(10);
    return host.Written(port).size();
}

ReadyPort MakeReadyPort(DriverHost& host, const std::string& name) {
    ReadyPort ready;
    OpenedPort port = host.OpenPort(name, 4);
    EXPECT_EQ(port.status, 0);
    if (port.status != 0) return ready;
    RequestBlock& probe = host.ProbeUnit(port.index, "1");
    EXPECT_EQ(WaitForWrites(host, port.index, 1, 5000), 1u);
    host.Delivered(port.index, Ok("0000"));
    EXPECT_EQ(host.CompletionCount(probe), 1);
    EXPECT_EQ(+host.LastCompletion(probe).status, 0);
    host.ClearWritten(port.index);
    ready.index = port.index;
    ready.unit = probe.unit;
    ready.record = port.record;
    ready.channel = port.channel;
    return ready;
}

RequestBlock WordRead(DriverHost& host, const ReadyPort& port, uint16_t* values, int16_t count, int32_t address) {
    return host.Request(4)
        .Port(port.index)
        .Unit(port.unit)
        .Data(values)
        .DataType(1)
        .Width(16)
        .Count(count)
        .Address(address);
}

// ---- Timers: the same port on either kind of StartTimer -------------------

class AuditTimerKinds : public ::testing::TestWithParam<RunningTimerStart> {
protected:
    void SetUp() override { hostemu::SetRunningTimerStart(GetParam()); }
    void TearDown() override { hostemu::SetRunningTimerStart(RunningTimerStart::kRestartPeriod); }
};

// The response time-out is restarted at every transmission: an unanswered
// read is written retriesLeft + 1 times, each a full time-out after the one
// before (plus at most a tick), and completes with 21 a full time-out after
// the last. With a time-out that is not a multiple of the poll period the
// retry is armed between two ticks and the frame goes out again only at the
// next one: a host whose StartTimer leaves the running timer running would
// then time the retransmission from the arming, not from the write, unless
// the driver stops the timer before it starts it.
TEST_P(AuditTimerKinds, RetransmissionsGetTheirFullTimeout) {
    for (int16_t timeout : {1050, 1230}) {
        SCOPED_TRACE("responseTimeout " + std::to_string(timeout) + ", " + KindName(GetParam()));
        DriverHost host;
        hostemu::SetRunningTimerStart(GetParam());
        host.InfoBlock()->responseTimeout = timeout;
        ReadyPort port = MakeReadyPort(host, "MEM1");
        ASSERT_GE(port.index, 0);
        const int budget = port.record->retriesLeft;
        uint16_t values[5] = {};
        RequestBlock read = WordRead(host, port, values, 5, 100);
        host.Submit(read);
        std::vector<uint32_t> writes;
        uint32_t completedAt = 0;
        for (uint32_t t = 0; t < 8000 && completedAt == 0; t += 10) {
            host.AdvanceClock(10);
            while (host.Written(port.index).size() > writes.size()) writes.push_back(host.Now());
            if (host.CompletionCount(read) > 0) completedAt = host.Now();
        }
        const uint32_t full = static_cast<uint32_t>(timeout);
        ASSERT_EQ(writes.size(), static_cast<size_t>(budget + 1));
        for (size_t i = 1; i < writes.size(); ++i) {
            EXPECT_GE(writes[i] - writes[i - 1], full);
            EXPECT_LE(writes[i] - writes[i - 1], full + 110u);
        }
        ASSERT_NE(completedAt, 0u);
        EXPECT_GE(completedAt - writes.back(), full);
        EXPECT_LE(completedAt - writes.back(), full + 10u);
        EXPECT_EQ(+host.LastCompletion(read).status, 21);
    }
}

// ---- Answers that cannot belong to the frame, read with kind 8 -----------

// With polled receive the host reads the channel with kind 8. A burst read
// while the frame waits for its transmit delay completes nothing, nor does
// a read just after the write that finds nothing; the answer after the
// write completes the read with its own values.
TEST_P(AuditTimerKinds, PolledReadsBeforeTheDelayedWriteCompleteNothing) {
    DriverHost host;
    hostemu::SetRunningTimerStart(GetParam());
    host.InfoBlock()->transmitDelay = 500;
    host.InfoBlock()->polledReceive = 1;
    OpenedPort port = host.OpenPort("MEM1", 2);
    ASSERT_EQ(port.status, 0);
    auto poll = [&] {
        RequestBlock request = host.Request(8).Port(port.index).OnComplete(nullptr);
        host.Submit(request);
        EXPECT_EQ(request.busy, 0);
    };
    RequestBlock& probe = host.ProbeUnit(port.index, "1");
    ASSERT_EQ(WaitForWrites(host, port.index, 1, 5000), 1u);
    hostemu::MemoryPush(port.channel, Ok("0000"));
    poll();
    ASSERT_EQ(host.CompletionCount(probe), 1);
    host.ClearWritten(port.index);
    uint16_t values[5] = {};
    RequestBlock read = host.Request(4).Port(port.index).Unit(0).Data(values).DataType(1).Width(16).Count(5).Address(1);
    host.Submit(read);
    host.AdvanceClock(250);  // built at the tick, waiting for its delay
    ASSERT_TRUE(host.Written(port.index).empty());
    hostemu::MemoryPush(port.channel, Ok("BEEFBEEFBEEFBEEFBEEF"));
    poll();
    EXPECT_EQ(host.CompletionCount(read), 0);
    ASSERT_EQ(WaitForWrites(host, port.index, 1, 1000), 1u);
    poll();
    EXPECT_EQ(host.CompletionCount(read), 0);
    hostemu::MemoryPush(port.channel, Ok("00010002000300040005"));
    poll();
    ASSERT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+host.LastCompletion(read).status, 0);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[4], 5);
}

INSTANTIATE_TEST_SUITE_P(Both, AuditTimerKinds, ::testing::ValuesIn(kBothKinds),
                         [](const ::testing::TestParamInfo<RunningTimerStart>& param) {
                             return param.param == RunningTimerStart::kRestartPeriod ? std::string("Restarting")
                                                                                     : std::string("KeptRunning");
                         });

// ---- Ports from several threads -------------------------------------------

// Bounded wait for a job on another thread; false when it did not end.
bool Within(std::future<void>& job, int seconds) {
    return job.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

// Statistics copied with clearing on one thread while the engine counts on
// another: the copies and what is left at the end add up to every write,
// every good answer and every receive event, none lost between copy and
// clear.
TEST(AuditPortThreads, StatisticsClearedDuringTrafficLoseNoCount) {
    DriverHost host;
    ReadyPort port = MakeReadyPort(host, "MEM1");
    ASSERT_GE(port.index, 0);
    // The counts of the probe's exchange are cleared first.
    std::vector<uint8_t> image(176);
    RequestBlock clearFirst = host.Request(14).Port(port.index).Unit(1).Data(image.data()).OnComplete(nullptr);
    host.Submit(clearFirst);
    ASSERT_EQ(+clearFirst.status, 0);
    constexpr int kReads = 300;
    std::deque<RequestBlock> reads;
    std::deque<std::vector<uint16_t>> areas;
    for (int i = 0; i < kReads; ++i) {
        areas.emplace_back(5, 0);
        reads.push_back(WordRead(host, port, areas.back().data(), 5, 100));
    }
    std::atomic<bool> done{false};
    std::atomic<int> notifies{0};
    hostemu::MemoryChannel* channel = port.channel;
    std::future<void> engine = std::async(std::launch::async, [&] {
        size_t answered = 0;
        for (int i = 0; i < kReads; ++i) {
            host.Submit(reads[i]);
            for (int step = 0; step < 10 && answered == static_cast<size_t>(i); ++step) {
                hostemu::Advance(10);
                size_t written = hostemu::MemoryWrites(channel).size();
                for (; answered < written; ++answered) {
                    hostemu::MemoryDeliver(channel, Ok("12341234123412341234"));
                    ++notifies;
                }
            }
        }
        done = true;
    });
    uint64_t transmitted = 0, received = 0, interrupts = 0;
    auto add = [&](const std::vector<uint8_t>& copy) {
        uint32_t value;
        std::memcpy(&value, copy.data() + 16, 4);  // offset 21: Frames Transmitted
        transmitted += value;
        std::memcpy(&value, copy.data() + 20, 4);  // offset 25: Frames Received
        received += value;
        std::memcpy(&value, copy.data() + 24, 4);  // offset 29: Receive Interrupts
        interrupts += value;
    };
    int copies = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
        RequestBlock stats = host.Request(14).Port(port.index).Unit(1).Data(image.data()).OnComplete(nullptr);
        host.Submit(stats);
        EXPECT_EQ(+stats.status, 0);
        add(image);
        ++copies;
    }
    ASSERT_TRUE(Within(engine, 10)) << "the engine's thread did not finish";
    EXPECT_GT(copies, 1);
    RequestBlock last = host.Request(14).Port(port.index).Unit(0).Data(image.data()).OnComplete(nullptr);
    host.Submit(last);
    add(image);
    const size_t writes = hostemu::MemoryWrites(channel).size();
    EXPECT_EQ(transmitted, writes);
    EXPECT_EQ(interrupts, static_cast<uint64_t>(notifies.load()));
    EXPECT_EQ(received, static_cast<uint64_t>(notifies.load()));
    int completed = 0;
    for (const RequestBlock& r : reads) completed += host.CompletionCount(r);
    EXPECT_EQ(static_cast<uint64_t>(completed), received);
}

// The other place where a host restarts a line from a completion that holds
// the port lock: the refusal of an admission, inside the Driver call. The
// line comes back in a lower slot; afterwards neither slot's lock is held.
TEST(AuditPortThreads, LineRestartedFromARefusedAdmissionLeavesNoLockHeld) {
    DriverHost host;
    OpenedPort first = host.OpenPort("MEM0", 2);
    ReadyPort line = MakeReadyPort(host, "MEM1");
    ASSERT_EQ(first.index, 0);
    ASSERT_EQ(line.index, 1);
    ASSERT_EQ(host.ClosePort(first.index), 0);
    uint16_t values[1] = {};
    RequestBlock refused = host.Request(4).Port(line.index).Unit(-1).Data(values).DataType(1).Count(1);
    int16_t reopenedAt = -1;
    host.OnCompletion([&](RequestBlock* done) {
        if (done != &refused) return 0;
        host.ClosePort(line.index);
        kaltry::test::PortOptions options;
        options.record = line.record;
        reopenedAt = host.OpenPort("MEM1", 4, options).index;
        return 0;
    });
    host.Submit(refused);
    host.OnCompletion(nullptr);
    EXPECT_EQ(+refused.status, 22);
    ASSERT_EQ(reopenedAt, 0);
    OpenedPort later = host.OpenPort("MEM2", 2);
    ASSERT_EQ(later.index, 1);
    for (int16_t index : {later.index, reopenedAt}) {
        SCOPED_TRACE("slot " + std::to_string(index));
        std::future<void> other = std::async(std::launch::async, [&host, index] {
            RequestBlock poll = host.Request(8).Port(index).OnComplete(nullptr);
            host.Submit(poll);
        });
        ASSERT_TRUE(Within(other, 10)) << "the slot's lock was left held";
    }
    EXPECT_EQ(hostemu::LiveTimerCount(), 6);
    EXPECT_EQ(host.HostMisuse(), "");
}

}  // namespace

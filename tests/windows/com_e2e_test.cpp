// KALTRY.dll on a real COM port: the Windows host with real-time timers and
// the COM channel kind, and at the other end of the line the controller
// simulator program (kaltry-sim) on a pseudo-terminal that Wine shows as
// the COM port named by KALTRY_COM_PORT (com_e2e.sh sets both up). Without
// that variable the tests are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "hostemu/channels.h"
#include "hostemu/host_service.h"
#include "hostemu/realtime_clock.h"
#include "support/driver_host.h"

namespace kaltry::windows_test {
namespace {

using test::DriverHost;
using test::OpenedPort;
using test::PortOptions;

constexpr int8_t kRead = 4;
constexpr int8_t kWrite = 5;
constexpr uint16_t kLine38400 = 0x0006;  // 38400 baud, 8 data bits, no parity, 1 stop bit
constexpr int32_t kNoResponse = 21;

const char* ComPort() { return std::getenv("KALTRY_COM_PORT"); }

// A port open on the COM port, with the host's timers in real time, and a
// wait for completions signalled from onComplete.
class ComLine : public ::testing::Test {
protected:
    void SetUp() override {
        if (ComPort() == nullptr) GTEST_SKIP() << "KALTRY_COM_PORT is not set (com_e2e.sh sets it)";
        ASSERT_TRUE(host_.Loaded());
        hostemu::SelectServiceBackend(&hostemu::RealTimeClockBackend());
        host_.OnCompletion([this](RequestBlock*) {
            std::lock_guard<std::mutex> hold(mutex_);
            ++completions_;
            changed_.notify_all();
            return 0;
        });
        PortOptions options;
        options.addMemoryChannel = false;
        options.channelSettings = kLine38400;
        port_ = host_.OpenPort(ComPort(), 4, options);
        ASSERT_EQ(port_.status, 0) << "opening " << ComPort();
        opened_ = true;
        for (const char* station : {"1", "2"}) {
            RequestBlock& probe = host_.ProbeUnit(port_.index, station);
            ASSERT_TRUE(WaitFor(probe, 5000)) << "probe of station " << station;
            ASSERT_EQ(host_.LastCompletion(probe).status, 0) << "probe of station " << station;
            units_.push_back(probe.unit);
        }
    }

    void TearDown() override {
        if (opened_) {
            EXPECT_EQ(host_.ClosePort(port_.index), 0);
            hostemu::StopRealTimeClock();
            hostemu::CloseChannel(hostemu::FindChannel(ComPort()));
        }
        hostemu::StopRealTimeClock();
    }

    // Waits until the request has been completed, at most limitMs.
    bool WaitFor(const RequestBlock& request, int limitMs) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(limitMs),
                                 [&] { return host_.CompletionCount(request) > 0; });
    }

    RequestBlock& Submit(int8_t kind, int station, int8_t dataType, int32_t address, int16_t count, void* data) {
        RequestBlock request = host_.Request(kind)
                                   .Port(port_.index)
                                   .Unit(units_[station - 1])
                                   .Data(data)
                                   .DataType(dataType)
                                   .Width(dataType == 0 ? 1 : 16)
                                   .Address(address)
                                   .Count(count);
        RequestBlock& kept = host_.Keep(request);
        host_.Submit(kept);
        return kept;
    }

    void ExpectDone(const RequestBlock& request, int32_t status = 0) {
        ASSERT_TRUE(WaitFor(request, 5000));
        EXPECT_EQ(host_.LastCompletion(request).status, status);
    }

    DriverHost host_;
    OpenedPort port_{};
    bool opened_ = false;
    std::vector<int16_t> units_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int completions_ = 0;
};

TEST_F(ComLine, WordsWrittenAreReadBack) {
    uint16_t written[6] = {0x1234, 0xABCD, 0x0000, 0xFFFF, 0x8001, 0x7FFE};
    ExpectDone(Submit(kWrite, 1, 1, 1200, 6, written));
    uint16_t read[6] = {};
    ExpectDone(Submit(kRead, 1, 1, 1200, 6, read));
    EXPECT_EQ(std::memcmp(read, written, sizeof read), 0);
}

TEST_F(ComLine, GroupedWritesAndReadsOnTwoStations) {
    uint16_t a[2] = {0x0A01, 0x0A02};
    uint16_t b[1] = {0x0B01};
    uint16_t c[3] = {0x0C01, 0x0C02, 0x0C03};
    // Submitted together, the small writes of one station travel in one frame.
    RequestBlock& first = Submit(kWrite, 2, 1, 10, 2, a);
    RequestBlock& second = Submit(kWrite, 2, 1, 20, 1, b);
    RequestBlock& third = Submit(kWrite, 1, 1, 30, 3, c);
    for (RequestBlock* request : {&first, &second, &third}) ExpectDone(*request);
    uint16_t ra[2] = {}, rb[1] = {}, rc[3] = {};
    RequestBlock& readA = Submit(kRead, 2, 1, 10, 2, ra);
    RequestBlock& readB = Submit(kRead, 2, 1, 20, 1, rb);
    RequestBlock& readC = Submit(kRead, 1, 1, 30, 3, rc);
    for (RequestBlock* request : {&readA, &readB, &readC}) ExpectDone(*request);
    EXPECT_EQ(std::memcmp(ra, a, sizeof a), 0);
    EXPECT_EQ(rb[0], b[0]);
    EXPECT_EQ(std::memcmp(rc, c, sizeof c), 0);
}

TEST_F(ComLine, BitsWrittenAreReadBack) {
    uint8_t bits[2] = {0x5A, 0xC3};
    ExpectDone(Submit(kWrite, 1, 0, 160, 16, bits));
    uint8_t read[2] = {};
    ExpectDone(Submit(kRead, 1, 0, 160, 16, read));
    EXPECT_EQ(read[0], 0x5A);
    EXPECT_EQ(read[1], 0xC3);
}

TEST_F(ComLine, InformationText) {
    char text[40] = {};
    ExpectDone(Submit(kRead, 2, 7, 0, 0, text));
    EXPECT_STREQ(text, "SIM STATION 02 V1.0");
}

// Station 9 is not on the line: its probe is sent three times, a response
// time-out apart, and then fails; the line goes on working.
TEST_F(ComLine, ASilentStationTimesOutAfterTheRetries) {
    auto started = std::chrono::steady_clock::now();
    RequestBlock& probe = host_.ProbeUnit(port_.index, "9");
    ASSERT_TRUE(WaitFor(probe, 10000));
    EXPECT_EQ(host_.LastCompletion(probe).status, kNoResponse);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    uint16_t read[2] = {};
    ExpectDone(Submit(kRead, 1, 1, 1200, 2, read));
}

}  // namespace
}  // namespace kaltry::windows_test

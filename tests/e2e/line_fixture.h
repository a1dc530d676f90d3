// The host side of an end-to-end test: the driver library loaded into the
// test process on the real-time host (kaltry::tool::Session: timer thread,
// tty channels), talking over pseudo-terminals to kaltry-sim processes.
//
// Waiting: every wait is on a condition variable signalled by a completion
// or a trace, with a bound far above what the exchange needs; nothing
// sleeps. The driver's response time-out is shortened (kTimeoutMs, or
// $KALTRY_E2E_TIMEOUT_MS, e.g. under valgrind) to keep the faults quick.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "e2e/sim_process.h"
#include "tool/host_session.h"

namespace kaltry::e2e {

using tool::Operation;
using tool::Session;

constexpr uint32_t kBaud = 38400;
constexpr uint16_t kSettings38400 = 0x0006;  // baud index 6, 8 data bits, no parity, 1 stop bit
constexpr int kDefaultTimeoutMs = 150;

int TimeoutMs();
// The simulator options of a line at kBaud with a short turnaround.
std::vector<std::string> LineArguments(const std::string& stations, const std::vector<std::string>& more = {});

struct TracedFrame {
    int16_t port;
    std::string label;
    std::string bytes;
};

class TraceLog {
public:
    void Record(const tool::TraceEvent& event);
    std::vector<TracedFrame> Of(int16_t port) const;
    // The commands of the frames the port sent ("WRD", ...), retransmissions
    // included, in order.
    std::vector<std::string> SentCommands(int16_t port) const;
    int Count(int16_t port, const std::string& label) const;
    // Waits until the port has traced `label` at least `count` times.
    bool WaitFor(int16_t port, const std::string& label, int count, int timeoutMs);
    void Clear();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TracedFrame> frames_;
};

class LineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the port and hooks the trace; -1 (with a test failure) when the
    // open fails.
    int16_t Open(const std::string& device, int16_t units = 8);
    // Registers the station; its unit, -1 (with a failure) when the probe
    // did not succeed.
    int16_t Register(int16_t port, int station);
    // Starts a simulator of station 1 on one line with these options, opens
    // the line and registers the station. False (with a test failure) when
    // a step fails.
    bool StartStation(SimProcess& sim, const std::vector<std::string>& options, int16_t* port, int16_t* unit);
    // Submits (together, when asked) and waits for every one to complete.
    bool Run(const std::vector<Operation*>& operations, bool together = false);
    bool Run(Operation* operation) { return Run(std::vector<Operation*>{operation}); }
    // A word read run to its end: the values, and its status in *status.
    std::vector<uint16_t> ReadWords(int16_t port, int16_t unit, int32_t address, int count, int32_t* status);
    int32_t WriteWords(int16_t port, int16_t unit, int32_t address, const std::vector<uint16_t>& values);
    // The device messages since SetUp.
    std::vector<std::string> DeviceMessages() const;
    int WaitBound() const { return session_.WaitBoundMs(); }

    Session session_;
    TraceLog trace_;
};

// A completed request's status, copied out of the packed record (a
// reference to the field itself would be misaligned).
inline int32_t StatusOf(const Operation* operation) { return operation->final.status; }

// What a simulator started with --pattern holds: word n = n + 0x100 *
// station, bit n set when n is a multiple of 3.
uint16_t PatternWord(int station, int address);
uint8_t PatternBit(int address);

}  // namespace kaltry::e2e

// Small helpers shared by the port and unit tests on the Driver fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hostemu/channels.h"
#include "hostemu/host_service.h"
#include "hostemu/recorder.h"
#include "support/driver_host.h"

namespace kaltry {
namespace test {
namespace ports {

constexpr int8_t kOpen = 1;
constexpr int8_t kProbe = 3;
constexpr int8_t kRead = 4;
constexpr int8_t kWrite = 5;
constexpr int8_t kCancel = 7;
constexpr int8_t kReceivePoll = 8;
constexpr int8_t kRemoveUnit = 10;
constexpr int8_t kFlush = 11;
constexpr int8_t kStatistics = 14;
constexpr int8_t kUnitCheck = 17;
constexpr int8_t kReadSecond = 20;
constexpr int8_t kWriteSecond = 21;

// Names each case of a table after its name field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
        return param.param.name;
    }
};

// STX, the text, the two upper-case hexadecimal digits of its byte sum, ETX, CR.
inline std::string Framed(const std::string& text) {
    unsigned sum = 0;
    for (char c : text) sum += static_cast<unsigned char>(c);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    return "\x02" + text + digits + "\x03\r";
}

// The answer of a unit to its probe (one word).
inline std::string ProbeAnswer() { return Framed("0101OK0000"); }
// A good answer to a read of two words.
inline std::string TwoWordAnswer() { return Framed("0101OK1234ABCD"); }

// A read of two words at register 100.
inline RequestBlock TwoWordRead(const DriverHost& host, int16_t port, int16_t unit, uint16_t* values) {
    return host.Request(kRead).Port(port).Unit(unit).Data(values).DataType(1).Count(2).Address(100);
}

// Moves the clock in poll-sized steps until the request has completed or
// limitMs have passed; returns whether it completed.
inline bool RunUntilCompleted(DriverHost& host, const RequestBlock& request, uint32_t limitMs = 20000) {
    for (uint32_t waited = 0; waited < limitMs && host.CompletionCount(request) == 0; waited += 100) {
        host.AdvanceClock(100);
    }
    return host.CompletionCount(request) != 0;
}

// Opens a port and registers station 1 as unit 0, answering its probe, so
// the port is idle, ready to send and with its full retry budget afterwards.
// A port is ready to send only after its response timer has expired once, so
// the clock first moves past the time-out armed at open.
inline OpenedPort OpenWithUnit(DriverHost& host, const std::string& name = "MEM1", int16_t unitCount = 4) {
    OpenedPort opened = host.OpenPort(name, unitCount);
    EXPECT_EQ(+opened.status, 0) << "open " << name;
    host.AdvanceClock(1000);
    EXPECT_EQ(+opened.record->readyToSend, 1u);
    RequestBlock& probe = host.ProbeUnit(opened.index, "1");
    host.AdvanceClock(100);
    EXPECT_EQ(host.Written(opened.index).size(), 1u) << "the probe was not sent";
    host.Delivered(opened.index, ProbeAnswer());
    EXPECT_EQ(host.CompletionCount(probe), 1);
    EXPECT_EQ(+probe.status, 0);
    EXPECT_EQ(+probe.unit, 0);
    host.ClearWritten(opened.index);
    return opened;
}

// The ChannelSetReceiver calls made so far.
inline std::vector<hostemu::SetReceiverCall> SetReceiverCalls() {
    std::vector<hostemu::SetReceiverCall> calls;
    for (int i = 0; i < hostemu::SetReceiverCallCount(); ++i) calls.push_back(*hostemu::SetReceiverCallAt(i));
    return calls;
}

// The texts of the message boxes shown so far.
inline std::vector<std::string> MessageTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < hostemu::MessageBoxCount(); ++i) texts.push_back(hostemu::MessageBoxAt(i)->text);
    return texts;
}

// The logged host service calls with that code, formatted.
inline std::vector<std::string> ServiceCalls(int32_t code) {
    std::vector<std::string> calls;
    for (int i = 0; i < hostemu::ServiceCallCount(); ++i) {
        hostemu::ServiceCall call;
        if (hostemu::ServiceCallAt(i, &call) && call.code == code) calls.push_back(hostemu::FormatServiceCall(call));
    }
    return calls;
}

}  // namespace ports
}  // namespace test
}  // namespace kaltry

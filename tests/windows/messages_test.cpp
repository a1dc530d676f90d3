// The driver's message boxes on Windows: user32's MessageBoxA, modal and
// owned by no window, answered by the capture so that nothing waits for a
// person; their text and caption as a person would read them.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>

#include "hostemu/memory_channel.h"
#include "hostemu/recorder.h"
#include "hostemu/win32/com_channel.h"
#include "support/driver_host.h"

namespace kaltry::windows_test {
namespace {

using test::DriverHost;
using test::OpenedPort;
using test::PortOptions;

// The ASSERT leaves just this helper, not the calling test, so callers make it their last check.
void ExpectOnlyBox(const std::string& text) {
    ASSERT_EQ(hostemu::MessageBoxCount(), 1);
    const hostemu::MessageBoxRecord* box = hostemu::MessageBoxAt(0);
    EXPECT_EQ(std::string(box->text), text);
    EXPECT_STREQ(box->caption, "Error");
    EXPECT_EQ(box->type, hostemu::kMbOk);
    EXPECT_EQ(box->owner, nullptr);
}

TEST(CardInitialisation, ShowsItsMessageAndLeavesTheRequestOpen) {
    DriverHost host;
    ASSERT_TRUE(host.Loaded());
    struct {
        int16_t a, b;
        int32_t c, d, e;
    } block = {1, 2, 3, 4, 5};
    RequestBlock card = host.Request(18).Port(3).Data(&block);
    EXPECT_EQ(host.Submit(card), 1);
    EXPECT_EQ(card.hostError, 1);
    EXPECT_EQ(card.status, 0);
    // Still busy and without a completion: the request is answered by its return value and
    // hostError alone, unlike a failed open, which clears busy.
    EXPECT_EQ(card.busy, 1);
    EXPECT_EQ(host.CompletionCount(card), 0);
    ExpectOnlyBox("No card needed for serial driver\n");
}

// One way for a port open to fail, with the status the request gets and the exact box text. The
// status is signed, but the text shows it as unsigned 32-bit hexadecimal: -2 appears as 0xfffffffe
// and 34 as 0x22.
struct OpenFailure {
    const char* name;
    const char* portName;
    bool memoryChannel;          // an in-memory channel of that name, with the faults below
    // Applied only when memoryChannel is true; the other cases leave it at its defaults.
    hostemu::MemoryFaults faults;
    int32_t status;
    const char* message;
};

// Names the case in test listings.
void PrintTo(const OpenFailure& entry, std::ostream* out) { *out << entry.name; }

hostemu::MemoryFaults OpenStatus(int16_t status) {
    hostemu::MemoryFaults faults;
    faults.openStatus = status;
    return faults;
}

// The injected 1 is not the status that comes out: the case using it expects 34, whereas a failing
// channel open passes its own status through unchanged.
hostemu::MemoryFaults ReceiverRefused() {
    hostemu::MemoryFaults faults;
    faults.setReceiverResult = 1;
    return faults;
}

// The names differ from case to case, so each message also proves that the port named in it is the
// one requested.
const OpenFailure kOpenFailures[] = {
    {"NoChannelServesTheName", "NOWHERE", false, {}, 2,
     "Error 0x2 on opening 'NOWHERE' for protocol 'Kaltry'"},
    {"ComPortThatDoesNotExist", "COM197", false, {}, 2,
     "Error 0x2 on opening 'COM197' for protocol 'Kaltry'"},
    {"ChannelOpenFails", "MEM5", true, OpenStatus(0x1F5), 0x1F5,
     "Error 0x1f5 on opening 'MEM5' for protocol 'Kaltry'"},
    {"ChannelOpenFailsNegative", "MEM6", true, OpenStatus(-2), -2,
     "Error 0xfffffffe on opening 'MEM6' for protocol 'Kaltry'"},
    {"ReceiverRefused", "MEM7", true, ReceiverRefused(), 34,
     "Error 0x22 on opening 'MEM7' for protocol 'Kaltry'"},
};

class PortOpenFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(PortOpenFailure, ShowsTheErrorWithThePortAndProtocol) {
    const OpenFailure& failure = GetParam();
    DriverHost host;
    ASSERT_TRUE(host.Loaded());
    if (failure.memoryChannel) {
        // The channel and its faults must be in place before OpenPort, since the open is the step
        // that meets them.
        hostemu::MemoryChannel* channel = hostemu::AddMemoryChannel(failure.portName);
        ASSERT_NE(channel, nullptr);
        hostemu::SetMemoryFaults(channel, failure.faults);
    }
    PortOptions options;
    // False in the first two cases, where the name has to stay without a channel for the open to
    // fail with 2.
    options.addMemoryChannel = failure.memoryChannel;
    OpenedPort port = host.OpenPort(failure.portName, 4, options);
    EXPECT_EQ(port.status, failure.status);
    EXPECT_EQ(port.request.busy, 0) << "the open request is completed";
    ExpectOnlyBox(failure.message);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PortOpenFailure, ::testing::ValuesIn(kOpenFailures),
                         [](const ::testing::TestParamInfo<OpenFailure>& param) { return param.param.name; });

// The COM channel kind says which port failed and why.
TEST(ComPortOpen, NamesThePortThatDoesNotExist) {
    DriverHost host;
    PortOptions options;
    options.addMemoryChannel = false;
    OpenedPort port = host.OpenPort("COM198", 4, options);
    EXPECT_EQ(port.status, 2);
    std::string message = hostemu::ComLastError();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test; a
    // miss gives npos.
    EXPECT_EQ(message.rfind("COM198: the port cannot be opened: ", 0), 0u) << message;
    // The system's wording is left out of the check and only the number is matched, as the text
    // can vary with the language of Windows.
    EXPECT_NE(message.find("Windows error 2"), std::string::npos) << message;
}

}  // namespace
}  // namespace kaltry::windows_test

// The road of one word read, step by step, through Driver on the virtual
// clock: admission, the poll tick that frames and writes it, the answer,
// and the completion the host sees.
#include <gtest/gtest.h>

#include "driver/exchange_script.h"
#include "hostemu/host_service.h"
#include "hostemu/virtual_clock.h"

namespace kaltry {
namespace test {
namespace {

TEST(ExchangeRoad, OneWordReadFromRequestToCompletion) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    PortRecord* port = line.record;
    ASSERT_EQ(host.HookTrace(line.index, 0), reinterpret_cast<intptr_t>(port));
    const uint32_t transmittedBefore = port->framesTransmitted;
    const uint32_t receivedBefore = port->framesReceived;

    uint16_t values[2] = {0x5555, 0x5555};
    RequestBlock read = host.Request(4).Port(line.index).Unit(line.probes[0]->unit).Data(values).DataType(1)
                            .Count(2).Address(100);
    hostemu::ClearServiceCalls();

    // 1-2. Admitted: the driver owns it. The poll timer already ticks for the
    // probes that came before, every 100 ms; the admission leaves it running.
    hostemu::TimerState poll;
    ASSERT_TRUE(hostemu::TimerInfo(+port->pollTimer, &poll));
    ASSERT_TRUE(poll.armed);
    ASSERT_LE(poll.due, host.Now() + 100);
    host.Submit(read);
    EXPECT_EQ(+read.busy, 1);
    EXPECT_EQ(host.CompletionCount(read), 0);
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kStartTimer, +port->pollTimer, 100), 0);
    const uint32_t tick = poll.due;
    ASSERT_TRUE(hostemu::TimerInfo(+port->pollTimer, &poll));
    EXPECT_EQ(poll.due, tick) << "the admission must not push the tick back";

    // 3-4. At the poll tick the frame is built and written at once.
    if (tick > host.Now() + 1) host.AdvanceClock(tick - host.Now() - 1);
    EXPECT_TRUE(host.Written(line.index).empty());
    host.AdvanceClock(tick - host.Now());
    const std::string frame("\x02"
                            "01010WRDD0100,0272\x03\r",
                            21);
    ASSERT_EQ(host.Written(line.index), std::vector<std::string>{frame});
    EXPECT_EQ(frame, Frame("01010WRDD0100,02"));
    EXPECT_EQ(+port->framesTransmitted, transmittedBefore + 1);
    EXPECT_EQ(+port->readyToSend, 0u);
    EXPECT_EQ(+port->status, 0);
    hostemu::TimerState response;
    ASSERT_TRUE(hostemu::TimerInfo(+port->responseTimer, &response));
    EXPECT_TRUE(response.armed);
    EXPECT_EQ(response.due, tick + 1000);
    ASSERT_EQ(host.TraceLabels(), std::vector<std::string>{"Transmit"});
    EXPECT_EQ(host.Traces()[0].bytes, frame);
    EXPECT_EQ(+read.busy, 1);

    // 5. The answer arrives 30 ms later.
    host.AdvanceClock(30);
    const std::string answer("\x02"
                             "0101OK1234ABCD30\x03\r",
                             19);
    EXPECT_EQ(answer, Answer("0101OK1234ABCD"));
    host.Delivered(line.index, answer);

    // 6. The values are in data and the host was told once.
    EXPECT_EQ(values[0], 0x1234);
    EXPECT_EQ(values[1], 0xABCD);
    ASSERT_EQ(host.CompletionCount(read), 1);
    RequestBlock seen = host.LastCompletion(read);
    EXPECT_EQ(+seen.status, 0);
    EXPECT_EQ(+seen.hostError, 0);
    EXPECT_EQ(+seen.busy, 0);
    EXPECT_EQ(+seen.stamp, 30u) << "the stamp becomes the time since the frame was built";
    EXPECT_EQ(+port->framesReceived, receivedBefore + 1);
    EXPECT_EQ(+port->readyToSend, 1u);
    ASSERT_TRUE(hostemu::TimerInfo(+port->responseTimer, &response));
    EXPECT_FALSE(response.armed);
    EXPECT_EQ(host.TraceLabels(), (std::vector<std::string>{"Transmit", "OK RESPONSE"}));
    EXPECT_EQ(host.Traces()[1].bytes, answer);

    // The port is idle: later ticks write nothing and complete nothing.
    host.AdvanceClock(3000);
    EXPECT_EQ(host.Written(line.index).size(), 1u);
    EXPECT_EQ(host.CompletionCount(read), 1);
}

}  // namespace
}  // namespace test
}  // namespace kaltry

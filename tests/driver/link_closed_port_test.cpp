// The routines the host runs with a port index (the three timer routines
// and the receive routine) do nothing for a port that is closed or was
// never opened, even when the host calls them late.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/exchange_script.h"
#include "hostemu/channels.h"
#include "hostemu/host_service.h"
#include "hostemu/virtual_clock.h"

namespace kaltry {
namespace test {
namespace {

TEST(LinkClosedPort, LateRoutinesDoNothing) {
    DriverHost host;
    OpenedPort opened = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+opened.status, 0);
    PortRecord* port = opened.record;
    RequestBlock& probe = host.ProbeUnit(opened.index, "1");
    host.AdvanceClock(100);
    ASSERT_EQ(::QueueCount(&port->sentQueue), 1) << "a probe built and waiting";
    uint16_t values[2] = {};
    RequestBlock read = host.Request(4).Port(opened.index).Unit(0).Data(values).DataType(1).Count(2).Address(100);
    host.Submit(read);
    port->readyToSend = 1;  // as after an expiry: the next tick would write

    // The routines as the host holds them.
    hostemu::TimerState poll, response, transmit;
    ASSERT_TRUE(hostemu::TimerInfo(+port->pollTimer, &poll));
    ASSERT_TRUE(hostemu::TimerInfo(+port->responseTimer, &response));
    ASSERT_TRUE(hostemu::TimerInfo(+port->transmitTimer, &transmit));
    hostemu::ChannelInfo channel;
    ASSERT_TRUE(hostemu::ChannelInfoOf(+port->channel, &channel));
    ASSERT_NE(channel.receiver, nullptr);
    const PortRoutine routines[] = {poll.routine, response.routine, transmit.routine, channel.receiver};

    ASSERT_EQ(host.ClosePort(opened.index), 0);
    hostemu::MemoryPush(opened.channel, ProbeAnswer());
    PortRecord before;
    std::memcpy(&before, port, sizeof before);
    hostemu::ClearServiceCalls();
    const int16_t indices[] = {opened.index, 5, 31, -1, 32, 1000};
    for (PortRoutine routine : routines) {
        for (int16_t index : indices) routine(index);
    }
    EXPECT_EQ(std::memcmp(&before, port, sizeof before), 0);
    EXPECT_TRUE(host.Written(opened.index).empty());
    EXPECT_EQ(hostemu::ServiceCallCount(), 0);
    EXPECT_EQ(host.CompletionCount(probe), 0);
    EXPECT_EQ(host.CompletionCount(read), 0);
    EXPECT_EQ(hostemu::MemoryPending(+opened.channel), static_cast<int>(ProbeAnswer().size()));
}

}  // namespace
}  // namespace test
}  // namespace kaltry

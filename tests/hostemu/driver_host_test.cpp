// The Driver test fixture's own pieces, through the real driver library.
#include "support/driver_host.h"

#include <gtest/gtest.h>

#include "hostemu/host_service.h"
#include "hostemu/recorder.h"
#include "hostemu/serial_layer.h"

namespace {

using kaltry::test::DriverHost;

TEST(DriverHostFixture, LoadsAndInstallsTheServiceRoutine) {
    DriverHost host;
    ASSERT_TRUE(host.Loaded()) << host.LoadError();
    EXPECT_EQ(hostemu::SerialLayer().openCalls, 1);
    // Kind 0 completes through ElapsedSince, which already reaches HostService.
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kElapsedSince), 1);
}

}  // namespace

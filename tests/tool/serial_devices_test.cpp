// The serial devices of this machine: what the device manager lists, and
// who holds a line open (seen here on a pseudo-terminal held by another
// process).
#include "hostemu/posix/serial_devices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace hostemu {
namespace {

TEST(SerialDevices, TheListHasDeviceNodesOnly) {
    std::string error;
    std::vector<SerialDevice> devices = ListSerialDevices(&error);
    EXPECT_EQ(error, "");
    for (const SerialDevice& device : devices) {
        EXPECT_EQ(device.node.rfind("/dev/", 0), 0u) << device.node;
        EXPECT_EQ(device.node.find("/dev/tty0"), std::string::npos) << "no virtual terminals";
    }
    std::string missing;
    EXPECT_EQ(FindUsbSerial("KALTRY-NO-SUCH-SERIAL", &missing), "");
    EXPECT_NE(missing.find("'KALTRY-NO-SUCH-SERIAL'"), std::string::npos) << missing;
}

TEST(SerialDevices, AProcessHoldingTheLineIsNamed) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds the line until the test closes the pipe (or ends).
        close(release[1]);
        close(ready[0]);
        int held = open(slave.c_str(), O_RDWR | O_NOCTTY);
        char byte = held >= 0 ? 1 : 0;
        (void)!write(ready[1], &byte, 1);
        (void)!read(release[0], &byte, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    std::vector<std::string> holders = DeviceHolders(slave);
    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].rfind(std::to_string(child) + " (", 0), 0u) << holders[0];
    EXPECT_TRUE(DeviceHolders(slave).empty()) << "the line is free once the child is gone";
    close(master);
}

}  // namespace
}  // namespace hostemu

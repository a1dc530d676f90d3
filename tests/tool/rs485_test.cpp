// RS-485 direction control: which way is chosen, what is said when none
// works, and RTS around each frame, with the system's calls replaced by a
// device that has the modes a case gives it.
#include "hostemu/posix/rs485.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace hostemu {
namespace {

struct FakeDevice {
    int kernelResult = 0;
    int rtsResult = 0;
    std::string calls;  // K kernel mode, R+ / R- RTS, D drain
};
FakeDevice device;

int FakeKernel(int) {
    device.calls += "K";
    return device.kernelResult;
}
int FakeRts(int, bool on) {
    device.calls += on ? "R+" : "R-";
    return device.rtsResult;
}
int FakeDrain(int) {
    device.calls += "D";
    return 0;
}
const LineControlCalls kFake = {&FakeKernel, &FakeRts, &FakeDrain};

TEST(Rs485, ChoosesTheModeTheDeviceHasAndSaysWhyWhenNone) {
    struct Case {
        LineRs485 asked;
        int kernel;
        int rts;
        int status;
        Rs485Drive drive;
        const char* calls;
        const char* said;  // part of the diagnosis
    };
    const Case cases[] = {
        {LineRs485::kOff, ENOTTY, ENOTTY, 0, Rs485Drive::kNone, "", ""},
        {LineRs485::kAuto, 0, 0, 0, Rs485Drive::kKernel, "K", ""},
        {LineRs485::kAuto, ENOTTY, 0, 0, Rs485Drive::kHostRts, "KR-", ""},
        {LineRs485::kAuto, ENOTTY, ENOTTY, kRs485Unavailable, Rs485Drive::kNone, "KR-", "neither mode works"},
        {LineRs485::kKernel, 0, ENOTTY, 0, Rs485Drive::kKernel, "K", ""},
        {LineRs485::kKernel, ENOTTY, 0, kRs485Unavailable, Rs485Drive::kNone, "K", "--rs485 rts"},
        {LineRs485::kRts, 0, 0, 0, Rs485Drive::kHostRts, "R-", ""},
        {LineRs485::kRts, 0, EINVAL, kRs485Unavailable, Rs485Drive::kNone, "R-", "cannot drive the device's RTS"},
    };
    for (const Case& c : cases) {
        device = FakeDevice{c.kernel, c.rts, ""};
        Rs485Drive drive = Rs485Drive::kKernel;
        char diagnosis[300] = "";
        int status = SetUpRs485(kFake, 3, c.asked, &drive, diagnosis, sizeof diagnosis);
        std::string name = LineRs485Name(c.asked);
        EXPECT_EQ(status, c.status) << name;
        EXPECT_EQ(drive, c.drive) << name;
        EXPECT_EQ(device.calls, c.calls) << name;
        EXPECT_NE(std::string(diagnosis).find(c.said), std::string::npos) << name << ": " << diagnosis;
    }
}

TEST(Rs485, RtsIsRaisedBeforeTheFrameAndDroppedOnceItHasLeft) {
    device = FakeDevice{};
    EXPECT_EQ(BeginTransmit(kFake, 3, Rs485Drive::kHostRts), 0);
    device.calls += "W";
    EXPECT_EQ(EndTransmit(kFake, 3, Rs485Drive::kHostRts), 0);
    EXPECT_EQ(device.calls, "R+WDR-");
    // The device's own mode, or none: the host leaves RTS alone.
    for (Rs485Drive drive : {Rs485Drive::kKernel, Rs485Drive::kNone}) {
        device = FakeDevice{};
        BeginTransmit(kFake, 3, drive);
        EndTransmit(kFake, 3, drive);
        EXPECT_EQ(device.calls, "");
    }
}

}  // namespace
}  // namespace hostemu

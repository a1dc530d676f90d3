// kaltry monitor on a tapped adapter that goes away and comes back under
// another name behind its by-id style link, as its own process: the
// outage is logged with its start and length, decoding goes on, and the
// capture made across it replays to the same table.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "tool/command/command_fixture.h"

namespace kaltry::command_test {
namespace {

class MonitorReturn : public CommandTest {
protected:
    void TearDown() override {
        if (!folder_.empty()) {
            std::string command = "rm -rf '" + folder_ + "'";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
    std::string Folder() {
        char name[] = "/tmp/kaltry-monitor-by-id-XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        folder_ = name;
        EXPECT_EQ(mkdir((folder_ + "/by-id").c_str(), 0700), 0);
        return folder_;
    }
    std::string folder_;
};

// The pseudo-terminal a simulator's tap link names.
std::string TapDevice(const std::string& tap) {
    char resolved[PATH_MAX];
    return realpath(tap.c_str(), resolved) != nullptr ? resolved : "";
}

// The final table: from its header to the end.
std::string TableOf(const std::string& out) {
    const size_t at = out.find("station  commands");
    return at == std::string::npos ? "" : out.substr(at);
}

TEST_F(MonitorReturn, ATappedAdapterThatComesBackUnderAnotherNameIsHeardAgain) {
    const std::string folder = Folder();
    const std::string link = folder + "/by-id/usb-KALTRY_Simulated_Tap_T0001-if00-port0";
    const std::string capture = folder + "/across.pcapng";
    std::string error;
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern", "--tap", folder + "/tap-a"}));
    const std::string first = TapDevice(folder + "/tap-a");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(symlink(first.c_str(), link.c_str()), 0);

    CommandProcess monitor;
    ASSERT_TRUE(monitor.Start(
        {"monitor", "--port", link, "--baud", kBaud, "--timeout", "300", "--trace", "--capture", capture}, &error))
        << error;
    ASSERT_TRUE(monitor.WaitForOutput("listening on " + link, 10000));
    const std::string answer = "<- answer";
    CommandProcess scanA;
    ASSERT_TRUE(scanA.Start({"scan", "--port", Line(), "--baud", kBaud, "--timeout", "100", "--interval", "50",
                             "--format", "csv", "D100", "1"},
                            &error))
        << error;
    ASSERT_TRUE(monitor.WaitForCount(answer, 3, 10000)) << "the monitor decodes the first tap";

    // The next adapter is there before the first goes, so it gets another
    // name; the link goes with the first, as udev takes it away.
    e2e::SimProcess next;
    ASSERT_TRUE(next.Start(
        1, {"--baud", kBaud, "--turnaround", "1", "--stations", "1", "--pattern", "--tap", folder + "/tap-b"}, 10000,
        &error))
        << error;
    const std::string second = TapDevice(folder + "/tap-b");
    ASSERT_FALSE(second.empty());
    ASSERT_NE(second, first);
    ASSERT_EQ(unlink(link.c_str()), 0);
    scanA.Signal(SIGINT);
    scanA.Finish(10000);
    sim_.Kill(SIGTERM);
    ASSERT_TRUE(monitor.WaitForOutput(link + " is lost (", 10000));
    ASSERT_EQ(symlink(second.c_str(), link.c_str()), 0);
    const int64_t linked = monitor.SinceStartMs();
    ASSERT_TRUE(monitor.WaitForOutput(link + " is open again after ", 20000));
    EXPECT_LT(monitor.SinceStartMs() - linked, 6000) << "found by the link's event, not by the try every 8 s";

    const int before = monitor.CountInOutput(answer);
    CommandProcess scanB;
    ASSERT_TRUE(scanB.Start({"scan", "--port", next.Path(), "--baud", kBaud, "--timeout", "100", "--interval", "50",
                             "--format", "csv", "D100", "1"},
                            &error))
        << error;
    EXPECT_TRUE(monitor.WaitForCount(answer, before + 3, 10000)) << "decoding goes on after the return";
    scanB.Signal(SIGINT);
    scanB.Finish(10000);
    monitor.Signal(SIGINT);
    const CommandResult live = monitor.Finish(10000);
    ASSERT_TRUE(live.exited);
    EXPECT_EQ(live.exitCode, 0) << live.err;
    // The outage on standard error, with its start and length, and in the
    // trace and the table.
    EXPECT_NE(live.err.find(" at 20"), std::string::npos) << live.err;
    EXPECT_NE(live.err.find("changes in " + folder + "/by-id"), std::string::npos) << live.err;
    EXPECT_NE(live.err.find(" s without it (lost at 20"), std::string::npos) << live.err;
    EXPECT_NE(live.out.find(".. outage"), std::string::npos) << live.out;
    EXPECT_NE(live.out.find(".. back"), std::string::npos) << live.out;
    const std::string table = TableOf(live.out);
    EXPECT_NE(table.find("outages: 1 (a tapped device went away)"), std::string::npos) << table;
    EXPECT_NE(table.find("0 device(s) away now"), std::string::npos) << table;

    // The capture made across the outage gives the table of the live run.
    const CommandResult replay = RunCommand({"monitor", "--replay", capture, "--timeout", "300"});
    EXPECT_EQ(replay.exitCode, 0) << replay.err;
    EXPECT_EQ(replay.out, table);
}

// A pseudo-terminal of the test's own, as a second tapped adapter.
struct OwnTap {
    int master = -1;
    int slave = -1;
    std::string path;
    bool Open() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
        // Not inherited by the commands started later: its end must go
        // when the test closes it.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        path = name;
        return true;
    }
    void Close() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
        slave = master = -1;
    }
    ~OwnTap() { Close(); }
};

// Two devices: the second goes away and comes back under another name;
// the first is heard all along.
TEST_F(MonitorReturn, WithTwoDevicesTheOtherIsHeardWhileOneIsAway) {
    const std::string folder = Folder();
    const std::string link = folder + "/by-id/usb-KALTRY_Second_Tap_T0002-if00-port0";
    std::string error;
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern", "--tap", folder + "/tap"}));
    OwnTap second;
    ASSERT_TRUE(second.Open());
    ASSERT_EQ(symlink(second.path.c_str(), link.c_str()), 0);
    CommandProcess monitor;
    ASSERT_TRUE(monitor.Start(
        {"monitor", "--port", folder + "/tap", "--port", link, "--baud", kBaud, "--timeout", "300", "--trace"}, &error))
        << error;
    ASSERT_TRUE(monitor.WaitForOutput("listening on " + link, 10000));
    CommandProcess scan;
    ASSERT_TRUE(scan.Start({"scan", "--port", Line(), "--baud", kBaud, "--timeout", "100", "--interval", "50",
                            "--format", "csv", "D100", "1"},
                           &error))
        << error;
    const std::string answer = "<- answer";
    ASSERT_TRUE(monitor.WaitForCount(answer, 2, 10000));
    // Another pseudo-terminal first, so that the next one has another name.
    OwnTap third;
    ASSERT_TRUE(third.Open());
    ASSERT_EQ(unlink(link.c_str()), 0);
    second.Close();
    if (!monitor.WaitForOutput(link + " is lost (", 10000)) {
        const CommandResult early = monitor.Finish(1000);
        FAIL() << early.err;
    }
    const int during = monitor.CountInOutput(answer);
    EXPECT_TRUE(monitor.WaitForCount(answer, during + 3, 10000)) << "the first device is still decoded";
    ASSERT_EQ(symlink(third.path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(monitor.WaitForOutput(link + " is open again after ", 20000));
    const int after = monitor.CountInOutput(answer);
    EXPECT_TRUE(monitor.WaitForCount(answer, after + 2, 10000));
    scan.Signal(SIGINT);
    scan.Finish(10000);
    monitor.Signal(SIGINT);
    const CommandResult live = monitor.Finish(10000);
    ASSERT_TRUE(live.exited);
    EXPECT_EQ(live.exitCode, 0) << live.err;
    EXPECT_NE(live.err.find("the other device is still heard"), std::string::npos) << live.err;
    const std::string table = TableOf(live.out);
    EXPECT_NE(table.find("outages: 1 (a tapped device went away)"), std::string::npos) << table;
    EXPECT_NE(table.find("0 device(s) away now"), std::string::npos) << table;
    EXPECT_NE(table.find("time-outs"), std::string::npos) << table;
}

// --usb names an adapter that is not plugged in: a clear error, before
// anything is opened.
TEST(MonitorUsb, AMissingAdapterIsNamed) {
    const CommandResult result = RunCommand({"monitor", "--usb", "NO-SUCH-TAP-42"});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find("no USB serial adapter with serial number 'NO-SUCH-TAP-42'"), std::string::npos)
        << result.err;
    const CommandResult three = RunCommand({"monitor", "--port", "/dev/null", "--usb", "A", "--usb", "B"});
    EXPECT_EQ(three.exitCode, 2);
    EXPECT_NE(three.err.find("at most two --port (or --usb)"), std::string::npos) << three.err;
}

}  // namespace
}  // namespace kaltry::command_test

// Finding lines and controllers, through the command as its own process:
// a line behind a by-id style link that goes away and comes back as
// another pseudo-terminal, discover against simulators that answer only at
// their own speed, and the list of ports.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tool/command/command_fixture.h"

namespace kaltry::command_test {
namespace {

class FindingLines : public CommandTest {
protected:
    void TearDown() override {
        if (!folder_.empty()) {
            std::string command = "rm -rf '" + folder_ + "'";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
    // A folder like /dev/serial/by-id, made for the test.
    std::string ByIdFolder() {
        char name[] = "/tmp/kaltry-by-id-XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        folder_ = name;
        std::string byId = folder_ + "/serial/by-id";
        EXPECT_EQ(mkdir((folder_ + "/serial").c_str(), 0700), 0);
        EXPECT_EQ(mkdir(byId.c_str(), 0700), 0);
        return byId;
    }
    std::string folder_;
};

// The adapter is unplugged and comes back as another device: the scan logs
// the outage, sees the new link come (an event, not a poll: well before the
// fallback try after 8 s), opens it and goes on polling.
TEST_F(FindingLines, AScanFindsALineAgainThatComesBackUnderAnotherName) {
    const std::string link = ByIdFolder() + "/usb-KALTRY_Simulated_Adapter_K0001-if00-port0";
    std::string error;
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern", "--link", link})) << error;
    CommandProcess scan;
    ASSERT_TRUE(scan.Start({"scan", "--port", link, "--baud", kBaud, "--timeout", "100", "--interval", "50", "--format",
                            "csv", "D100", "1"},
                           &error))
        << error;
    const std::string good = ",1,D100,356,0,ok,";
    if (!scan.WaitForCount(good, 2, 10000)) {
        CommandResult early = scan.Finish(1000);
        FAIL() << early.out << early.err;
    }
    // The next adapter is there before the first goes: it gets another name.
    e2e::SimProcess next;
    ASSERT_TRUE(next.Start(1, {"--baud", kBaud, "--turnaround", "1", "--stations", "1", "--pattern"}, 10000, &error))
        << error;
    ASSERT_NE(next.Path(), Line());
    sim_.Kill(SIGTERM);  // its link goes with it
    ASSERT_TRUE(scan.WaitForOutput("is lost", 10000));
    ASSERT_EQ(symlink(next.Path().c_str(), link.c_str()), 0);
    int64_t linked = scan.SinceStartMs();
    ASSERT_TRUE(scan.WaitForOutput("is open again", 20000));
    EXPECT_LT(scan.SinceStartMs() - linked, 6000) << "found by the link's event, not by the try every 8 s";
    int before = scan.CountInOutput(good);
    EXPECT_TRUE(scan.WaitForCount(good, before + 2, 10000)) << "polling goes on";
    scan.Signal(SIGINT);
    CommandResult result = scan.Finish(10000);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("changes in"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("open again after "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" s without it (lost at 20"), std::string::npos) << result.err;
}

// Two simulators' worth of cases: a line at 19200 with stations 3 and 7 is
// found at 19200 only, with both stations and their texts; stations
// outside the list are not asked.
TEST_F(FindingLines, DiscoverFindsTheStationsAndTheSpeed) {
    std::string error;
    ASSERT_TRUE(sim_.Start(
        1, {"--baud", "19200", "--strict-baud", "--turnaround", "1", "--stations", "3,7", "--info", "north pump house"},
        10000, &error))
        << error;
    CommandResult result = RunCommand({"discover", "--port", Line(), "--bauds", "9600,38400,19200,57600", "--data", "8",
                                       "--parity", "none", "--station", "0-9", "--timeout", "30"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("station 3 at 19200 8N1: north pump house"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("station 7 at 19200 8N1: north pump house"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("found 2 station(s) at 19200 8N1"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("at 9600"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("at 38400"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << "no progress bar off a terminal";
    // Station 7 left out of the list is not found.
    CommandResult some = RunCommand({"discover", "--port", Line(), "--baud", "19200", "--data", "8", "--parity", "none",
                                     "--station", "0-5", "--timeout", "30"});
    EXPECT_EQ(some.exitCode, 0) << some.err;
    EXPECT_NE(some.out.find("--station 3\n"), std::string::npos) << some.out;
    // A speed with nobody: exit 1 and what to check.
    CommandResult none = RunCommand({"discover", "--port", Line(), "--baud", "9600", "--data", "8", "--parity", "none",
                                     "--station", "0-9", "--timeout", "20"});
    EXPECT_EQ(none.exitCode, 1) << none.err;
    EXPECT_NE(none.err.find("no station answered"), std::string::npos) << none.err;
}

// Nobody answers, but the line carries characters: the command says where.
TEST_F(FindingLines, DiscoverSaysAtWhichSettingsTheLineIsGarbled) {
    std::string error;
    ASSERT_TRUE(sim_.Start(1, {"--baud", "38400", "--stations", "99", "--fault", "kind=noise,period=5"}, 10000, &error))
        << error;
    CommandResult result = RunCommand({"discover", "--port", Line(), "--baud", "38400", "--data", "8", "--parity",
                                       "none", "--station", "0-5", "--timeout", "20"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("garbled answers came at 38400 8N1"), std::string::npos) << result.err;
}

// What the command writes to standard error when that is a terminal (a
// pseudo-terminal of the test's own), waited for with a bound.
std::string ErrorsOnATerminal(const std::vector<std::string>& words, int boundMs) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "";
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        close(master);
        std::vector<char*> argv;
        std::string program = CommandProgram();
        argv.push_back(&program[0]);
        std::vector<std::string> copies = words;
        for (std::string& word : copies) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(slave);
    std::string text;
    int64_t until = MonotonicMs() + boundMs;
    for (;;) {
        int left = static_cast<int>(until - MonotonicMs());
        pollfd watched = {master, POLLIN, 0};
        if (left <= 0 || poll(&watched, 1, left) <= 0) break;
        char chunk[512];
        ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) break;  // the command ended: the terminal hung up
        text.append(chunk, static_cast<size_t>(got));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(master);
    return text;
}

TEST_F(FindingLines, DiscoverDrawsAProgressBarOnATerminal) {
    std::string error;
    ASSERT_TRUE(
        sim_.Start(1, {"--baud", "38400", "--strict-baud", "--turnaround", "1", "--stations", "5"}, 10000, &error))
        << error;
    std::string shown = ErrorsOnATerminal({"discover", "--port", Line(), "--baud", "38400", "--data", "8", "--parity",
                                           "none", "--station", "0-7", "--timeout", "20"},
                                          20000);
    EXPECT_NE(shown.find("\r[#"), std::string::npos) << shown;
    EXPECT_NE(shown.find("38400 8N1    station"), std::string::npos) << shown;
    EXPECT_NE(shown.find("found 1"), std::string::npos) << shown;
}

TEST_F(FindingLines, DiscoverStopsAtCtrlCWithWhatItFound) {
    std::string error;
    ASSERT_TRUE(
        sim_.Start(1, {"--baud", "38400", "--strict-baud", "--turnaround", "1", "--stations", "2"}, 10000, &error))
        << error;
    CommandProcess discover;
    ASSERT_TRUE(discover.Start({"discover", "--port", Line(), "--bauds", "38400,9600", "--timeout", "40"}, &error))
        << error;
    ASSERT_TRUE(discover.WaitForOutput("station 2 at 38400", 20000));
    discover.Signal(SIGINT);
    CommandResult result = discover.Finish(5000);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_NE(result.err.find("stopped after"), std::string::npos) << result.err;
}

// ports lists what the device manager knows (a pseudo-terminal is not
// among them) as a table or one JSON object a device; --usb names an
// adapter that is not there.
TEST_F(FindingLines, PortsListsTheDevicesAndUsbNamesTheMissingAdapter) {
    CommandResult table = RunCommand({"ports"});
    ASSERT_TRUE(table.exited);
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_FALSE(table.out.empty());
    CommandResult json = RunCommand({"ports", "--format", "json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    for (const std::string& line : Lines(json.out)) {
        nlohmann::json record = nlohmann::json::parse(line);
        EXPECT_TRUE(record.contains("device") && record.contains("names") && record.contains("usb") &&
                    record.contains("driver") && record.contains("held_by"))
            << line;
    }
    CommandResult usb = RunCommand({"read", "--usb", "NO-SUCH-ADAPTER-42", "D100", "1"});
    EXPECT_EQ(usb.exitCode, 3) << usb.err;
    EXPECT_NE(usb.err.find("no USB serial adapter with serial number 'NO-SUCH-ADAPTER-42'"), std::string::npos)
        << usb.err;
}

}  // namespace
}  // namespace kaltry::command_test

// What a commissioning engineer meets on a field line, through the command
// as its own process against the simulator: a line that dies, a station
// that is silent or answers with a bad checksum, settings the line or the
// driver cannot take, options a subcommand does not have, and a scan table
// on a terminal of a given size.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tool/command/command_fixture.h"

namespace kaltry::command_test {
namespace {

class FieldDefects : public CommandTest {};

// The command's standard output and error on a pseudo-terminal of that
// size, as on a user's terminal; killed at the bound.
struct TerminalRun {
    bool exited = false;
    int exitCode = -1;
    std::string screen;
};

TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, int rows, int columns, int timeoutMs) {
    TerminalRun run;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
    std::string slave = ptsname(master);
    int slaveFd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(slaveFd, TIOCSWINSZ, &size);
    std::vector<std::string> words = {CommandProgram()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(slaveFd, STDOUT_FILENO);
        dup2(slaveFd, STDERR_FILENO);
        execv(CommandProgram(), argv.data());
        _exit(127);
    }
    close(slaveFd);
    int64_t deadline = MonotonicMs() + timeoutMs;
    char chunk[4096];
    for (;;) {
        int left = static_cast<int>(deadline - MonotonicMs());
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd watched = {master, POLLIN, 0};
        if (poll(&watched, 1, left) <= 0) continue;
        ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) break;  // EIO: every holder of the slave has gone
        run.screen.append(chunk, static_cast<size_t>(got));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    run.exited = WIFEXITED(status);
    run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = "/tmp/kaltry-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path) << text;
    return path;
}

// The longest line of a text (a terminal's CR LF counted as one end).
size_t LongestLine(const std::string& text) {
    size_t longest = 0;
    for (std::string line : Lines(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        longest = line.size() > longest ? line.size() : longest;
    }
    return longest;
}

// The line dies under a long read (the controller unplugged, here the
// simulator killed): read stops at once, says why, and exits with 3 within
// 2 s of the hang-up instead of waiting out every block's retries.
TEST_F(FieldDefects, ReadStopsWhenTheLineDies) {
    std::string error;
    ASSERT_TRUE(sim_.Start(1, {"--baud", "9600", "--turnaround", "1", "--stations", "1"}, 10000, &error)) << error;
    CommandProcess read;
    ASSERT_TRUE(
        read.Start({"read", "--port", Line(), "--baud", "9600", "--trace", "--format", "json", "D0", "500"}, &error))
        << error;
    // Killed in the middle of the read: after its second block went out.
    ASSERT_TRUE(read.WaitForOutput("WRDD0016", 15000));
    sim_.Kill(SIGKILL);
    int64_t hangUpMs = read.SinceStartMs();
    CommandResult result = read.Finish(20000);
    ASSERT_TRUE(result.exited);
    EXPECT_LE(result.elapsedMs - hangUpMs, 2000) << result.err;
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("hung up"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("read D0 at station 1 on " + Line() + " stopped: the line is lost"), std::string::npos)
        << result.err;
    for (const std::string& line : Lines(result.out)) EXPECT_NO_THROW(nlohmann::json::parse(line)) << line;
}

// A scan shows the lost line within 2 s of the hang-up too (and then waits
// for the line to come back, until Ctrl-C).
TEST_F(FieldDefects, ScanShowsTheLostLineAtOnce) {
    std::string error;
    ASSERT_TRUE(sim_.Start(1, {"--baud", "9600", "--turnaround", "1", "--stations", "1"}, 10000, &error)) << error;
    CommandProcess scan;
    ASSERT_TRUE(scan.Start(
        {"scan", "--port", Line(), "--baud", "9600", "--format", "csv", "--interval", "0", "D0", "500"}, &error))
        << error;
    ASSERT_TRUE(scan.WaitForCount(",ok,", 500, 20000)) << "a first good cycle";
    sim_.Kill(SIGKILL);
    int64_t hangUpMs = scan.SinceStartMs();
    ASSERT_TRUE(scan.WaitForOutput("is lost", 10000));
    EXPECT_LE(scan.SinceStartMs() - hangUpMs, 2000);
    EXPECT_GE(scan.CountInOutput("short-write"), 1) << "the failed row is a record";
    scan.Signal(SIGINT);
    CommandResult result = scan.Finish(10000);
    ASSERT_TRUE(result.exited);
}

// A station that does not answer is one record in CSV and JSON, with its
// status and the status's name; a station that answers with a bad checksum
// is told as such.
TEST_F(FieldDefects, SilentAndGarbledStationsAreNamed) {
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--fault", "station=2,kind=checksum"}));
    CommandResult json = Kaltry("read", {"--station", "9", "--timeout", "50", "--format", "json", "D100", "2"});
    EXPECT_EQ(json.exitCode, 1);
    std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 1u) << json.out;
    nlohmann::json record = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(record["station"], 9);
    EXPECT_EQ(record["status"], 21);
    EXPECT_EQ(record["status_name"], "no-response");
    EXPECT_EQ(record["values"], nlohmann::json::array());

    CommandResult csv = Kaltry("read", {"--station", "9", "--timeout", "50", "--format", "csv", "D100", "2"});
    lines = Lines(csv.out);
    ASSERT_EQ(lines.size(), 2u) << csv.out;
    EXPECT_EQ(lines[0], "time,station,register,value,status,status_name,response_ms");
    EXPECT_NE(lines[1].find(",9,D100,,21,no-response,"), std::string::npos) << lines[1];

    CommandResult table = Kaltry("read", {"--station", "9", "--timeout", "50", "D100", "2"});
    EXPECT_EQ(table.out, "") << "the table has no row for a silent station: its error says it";
}

TEST_F(FieldDefects, ABadChecksumIsToldAsSuch) {
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--fault", "kind=checksum"}));
    CommandResult result = Kaltry("read", {"--timeout", "100", "D100", "2"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("station 1 on " + Line() + " answered with a bad checksum"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("does not answer"), std::string::npos) << result.err;
}

// With --trace and --stats, standard output of CSV and JSON holds the
// records alone; the frames and the statistics go to standard error.
TEST_F(FieldDefects, TraceAndStatisticsStayOffTheRecords) {
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern"}));
    CommandResult json = Kaltry("read", {"--trace", "--stats", "--format", "json", "D100", "2"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    ASSERT_EQ(Lines(json.out).size(), 1u) << json.out;
    EXPECT_EQ(nlohmann::json::parse(json.out)["values"], (nlohmann::json{356, 357}));
    EXPECT_NE(json.err.find("-> Transmit"), std::string::npos) << json.err;
    EXPECT_NE(json.err.find("Frames Transmitted"), std::string::npos) << json.err;

    CommandResult csv = Kaltry("read", {"--trace", "--stats", "--format", "csv", "D100", "2"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    std::vector<std::string> lines = Lines(csv.out);
    ASSERT_EQ(lines.size(), 3u) << csv.out;
    for (const std::string& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), ','), 6) << line;

    // Beside the table they stay where they were, in order with it.
    CommandResult table = Kaltry("read", {"--trace", "--stats", "D100", "2"});
    EXPECT_NE(table.out.find("-> Transmit"), std::string::npos);
    EXPECT_NE(table.out.find("Frames Transmitted"), std::string::npos);
}

// A setting the line does not take is named: a pseudo-terminal keeps 8 data
// bits without parity, and says which setting it did not apply.
TEST_F(FieldDefects, TheLineSettingNotTakenIsNamed) {
    ASSERT_TRUE(StartSimulator({"--stations", "1"}));
    struct SettingCase {
        std::vector<std::string> words;
        const char* named;
    };
    const SettingCase cases[] = {
        {{"--parity", "even"}, "even parity"}, {{"--data", "7"}, "7 data bits"}, {{"--parity", "odd"}, "odd parity"}};
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.named);
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"D100", "1"});
        CommandResult result = Kaltry("read", words);
        EXPECT_NE(result.err.find(std::string(c.named) + " not applied"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("9600 baud"), std::string::npos) << "names only what was asked: " << result.err;
    }
    CommandResult plain = Kaltry("read", {"D100", "1"});
    EXPECT_EQ(plain.err, "") << "8N1 is taken without a word";
}

// --ini: an unknown key is warned about with the name it resembles; a value
// the driver or the frames cannot carry is refused before anything is sent
// (MaxBits 0 once sent D0 20 as one frame).
TEST_F(FieldDefects, DriverParametersAreChecked) {
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern"}));
    struct IniCase {
        const char* text;
        int exitCode;
        const char* said;
    };
    const IniCase cases[] = {
        {"MaxBitz = 5", 0, "MaxBitz is not a driver parameter (did you mean MaxBits?)"},
        {"MaxBits = 0", 2, "MaxBits = 0 is out of range: give 16 to 512"},
        {"MaxBits = 99999", 2, "is out of range: give 16 to 512"},
        {"MaxBits = 8", 2, "MaxBits = 8 is out of range"},
        {"InitType = 3", 2, "InitType = 3 is out of range: give 0 to 2"},
        {"InitUnitAddress = 10000", 2, "InitUnitAddress = 10000 is out of range: give 0 to 9999"},
        {"MaxBits = 64", 0, ""},
    };
    for (const IniCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string ini = WriteFile("driver.ini", std::string("[Kaltry]\n") + c.text + "\n");
        CommandResult result = Kaltry("read", {"--ini", ini, "--trace", "D0", "20"});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        if (c.exitCode != 0) {
            EXPECT_EQ(SentFrames(result.out, "Transmit", ""), 0) << "nothing went out";
        }
        if (std::string(c.text) == "MaxBits = 64") {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(SentFrames(result.out, "Transmit", "WRDD0000,20"), 0) << "blocks of 4 words: " << result.out;
        }
        unlink(ini.c_str());
    }
    std::string other = WriteFile("other.ini", "[Other]\nMaxBits = 32\n");
    CommandResult result = Kaltry("read", {"--ini", other, "D0", "1"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.err.find("[Other] MaxBits is ignored"), std::string::npos) << result.err;
    unlink(other.c_str());
}

// An option a subcommand does not have is named with the subcommand, and
// the help pointed to is the subcommand's, which lists its options.
TEST_F(FieldDefects, ASubcommandNamesTheOptionItLacks) {
    struct OptionCase {
        std::vector<std::string> words;
        const char* said;
    };
    const OptionCase cases[] = {
        {{"read", "--port", "/dev/null", "--count", "3", "D100", "2"}, "read has no --count (kaltry read --help"},
        {{"write", "--port", "/dev/null", "--format", "json", "D100", "2"},
         "write has no --format (kaltry write --help"},
        {{"info", "--view=hex", "--port", "/dev/null"}, "info has no --view (kaltry info --help"},
        {{"read", "--port", "/dev/null", "D100"}, "(kaltry read --help"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.said);
        CommandResult result = RunCommand(c.words);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
    CommandResult negative = RunCommand({"write", "--port", "/nonexistent/tty", "D100", "-1", "-2"});
    EXPECT_EQ(negative.err.find("has no"), std::string::npos) << "negative values are values: " << negative.err;
}

// info of a text longer than the driver keeps says that it was cut; -v says
// what the command runs on; the slow-line advice counts in words and word.
TEST_F(FieldDefects, CutTextsVerboseAndGrammar) {
    const std::string text = "Kaltry controller KC-210, firmware 3.4.1, line A, cell";  // 54 characters
    ASSERT_EQ(text.size(), 54u);
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--info", text}));
    CommandResult info = Kaltry("info", {});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, text.substr(0, 40) + "\n");
    EXPECT_NE(info.err.find("has 54 characters; the driver keeps the first 40"), std::string::npos) << info.err;

    CommandResult verbose = Kaltry("read", {"-v", "D100", "1"});
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("driver library "), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("line " + Line() + " at 38400 baud, 8 data bits, no parity"), std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.err.find("station 1: probe answered in"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("read D100 1: 1 request(s)"), std::string::npos) << verbose.err;

    // The simulator answers at once; the command reckons with 1200 baud.
    e2e::SimProcess fast;
    std::string error;
    ASSERT_TRUE(fast.Start(1, {"--baud", "0", "--stations", "1"}, 10000, &error)) << error;
    CommandResult slow = RunCommand({"read", "--port", fast.Path(), "--baud", "1200", "--timeout", "200", "D100", "1"});
    EXPECT_EQ(slow.exitCode, 0) << slow.err;
    EXPECT_NE(slow.err.find("a block of 1 word takes"), std::string::npos) << slow.err;
    EXPECT_EQ(slow.err.find("1 words"), std::string::npos) << slow.err;
}

// A live scan on a 30-row, 80-column terminal: each screen fits, the rows
// that go on over several lines label each with its first address, and the
// summary stays within 80 columns.
TEST_F(FieldDefects, ALiveScanFitsTheTerminal) {
    ASSERT_TRUE(StartSimulator({"--stations", "1,2", "--pattern"}));
    TerminalRun run = RunOnTerminal({"scan", "--port", Line(), "--baud", kBaud, "--station", "1,2", "--count", "2",
                                     "--interval", "10", "D500", "40", "D600", "40", "D700", "40", "D800", "40"},
                                    30, 80, 30000);
    ASSERT_TRUE(run.exited) << run.screen;
    EXPECT_EQ(run.exitCode, 0) << run.screen;
    const std::string clear = "\033[H\033[2J";
    size_t last = run.screen.rfind(clear);
    ASSERT_NE(last, std::string::npos) << run.screen;
    for (size_t at = run.screen.find(clear); at != std::string::npos; at = run.screen.find(clear, at + 1)) {
        size_t next = run.screen.find(clear, at + 1);
        std::string screen = run.screen.substr(at + clear.size(), next == std::string::npos ? next : next - at);
        if (next == std::string::npos) screen = screen.substr(0, screen.find("per station:"));
        EXPECT_LE(Lines(screen).size(), 30u) << screen;
        EXPECT_LE(LongestLine(screen), 80u) << screen;
    }
    EXPECT_NE(run.screen.find("[D0505] "), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("more lines"), std::string::npos) << "what does not fit is said: " << run.screen;
    EXPECT_LE(LongestLine(run.screen.substr(run.screen.find("per station:"))), 80u) << run.screen;
}

}  // namespace
}  // namespace kaltry::command_test

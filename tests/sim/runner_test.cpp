// The real-time runner over pseudo-terminals, its options and the program.
// Every wait is bounded; nothing sleeps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sim/runner/run.h"
#include "sim_support.h"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn below so that the
// child gets the environment of the test.
extern char** environ;

namespace {

using namespace kaltry::sim;
using simtest::Framed;
using Clock = std::chrono::steady_clock;

// The bound for a single wait, in milliseconds. It is reached only when something has gone wrong,
// so it can be generous without slowing a good run.
constexpr int kWaitMs = 5000;

// Reads until `expected` characters have come or kWaitMs has passed.
std::string ReadFor(int fd, size_t expected) {
    // One deadline for the whole call: characters that trickle in do not extend it. On a timeout,
    // an end of file or an error the caller gets what has come so far, which may be nothing.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    std::string got;
    while (got.size() < expected) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd request{fd, POLLIN, 0};
        // Zero means the time is up and a negative value an error; both end the wait.
        if (poll(&request, 1, static_cast<int>(left)) <= 0) break;
        char buffer[512];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0) break;
        // Everything that was read is kept, so the result can be longer than expected. A
        // comparison with the exact answer then fails on surplus characters instead of missing
        // them.
        got.append(buffer, static_cast<size_t>(count));
    }
    return got;
}

// Returns a descriptor that the caller closes, or -1 if the path cannot be opened. O_NOCTTY keeps
// the terminal from becoming the controlling terminal of the test process.
int OpenRaw(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios settings{};
    tcgetattr(fd, &settings);
    // Without raw mode the terminal would hold input back until a line end, echo the answers to
    // the runner and could turn the CR that ends a frame into a newline.
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

// A short or failed write gives a text that matches no frame, so the caller's comparison fails and
// prints the reason. Otherwise it waits for at least answerLength characters.
std::string Ask(int fd, const std::string& command, size_t answerLength) {
    if (write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return "(write failed)";
    return ReadFor(fd, answerLength);
}

// The runner on its own thread, stopped through a pipe.
class RunnerThread {
public:
    // Overrides the fields that tie the runner to a process: its stop, its signals, its output and
    // its ready call. It returns once the paths are known or kWaitMs has passed; in the second
    // case paths() stays empty, which the tests check first.
    explicit RunnerThread(RunOptions options) : options_(std::move(options)) {
        if (pipe(stop_) != 0) std::abort();
        options_.stopFd = stop_[0];
        options_.handleSignals = false;
        options_.pathsOut = nullptr;
        options_.log = nullptr;
        // The lambda captures nothing and reaches the promise through the context pointer. A
        // promise takes one value, so the runner may report ready only once.
        options_.onReady = [](void* context, const std::vector<std::string>& paths) {
            static_cast<std::promise<std::vector<std::string>>*>(context)->set_value(paths);
        };
        options_.readyContext = &ready_;
        // The future is taken before the thread starts, so the promise is not touched from two
        // threads at that point.
        auto paths = ready_.get_future();
        // Started in the body, when all members are initialized, including result_, which is
        // declared after the thread. The thread holds this, so the object must stay where it is
        // until Stop has joined it.
        thread_ = std::thread([this] { result_ = RunSimulator(options_); });
        if (paths.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready) paths_ = paths.get();
    }
    // A failed ASSERT leaves a test early, and destroying a thread that is still joinable would
    // end the whole program.
    ~RunnerThread() { Stop(); }

    // May be called again: after the first call the thread is no longer joinable and only the
    // stored result is returned. The tests call it to check the exit code, then the destructor
    // calls it once more.
    int Stop() {
        if (thread_.joinable()) {
            const char c = 's';
            if (write(stop_[1], &c, 1) != 1) std::abort();
            // The join comes before the pipe is closed, because the runner watches its read end
            // until it returns. It also makes result_ ready to be read on this thread.
            thread_.join();
            close(stop_[0]);
            close(stop_[1]);
        }
        return result_;
    }
    const std::vector<std::string>& paths() const { return paths_; }

private:
    RunOptions options_;
    int stop_[2] = {-1, -1};
    std::promise<std::vector<std::string>> ready_;
    std::vector<std::string> paths_;
    std::thread thread_;
    // Stays -1 until RunSimulator has returned.
    int result_ = -1;
};

// The turnaround of 1000 is 1 ms. Each line gets the stations 1 and 2.
RunOptions PtyOptions(int lines, uint32_t baud) {
    RunOptions options;
    options.ptyCount = lines;
    options.line.baud = baud;
    options.line.turnaround = 1000;
    options.line.stations = {1, 2};
    return options;
}

TEST(Runner, AnswersOverAPseudoTerminalAtThePacedRate) {
    RunnerThread runner(PtyOptions(1, 9600));
    ASSERT_EQ(runner.paths().size(), 1u);
    const int fd = OpenRaw(runner.paths()[0]);
    ASSERT_GE(fd, 0);
    const std::string ok = Framed("0201OK");
    EXPECT_EQ(Ask(fd, Framed("02010WWRD0100,02,1234ABCD"), ok.size()), ok);
    const std::string values = Framed("0201OK1234ABCD");
    // Taken after the first answer has been read in full, so only the second exchange is timed.
    const auto start = Clock::now();
    EXPECT_EQ(Ask(fd, Framed("02010WRDD0100,02"), values.size()), values);
    // 19 characters at 9600 baud after 1 ms: the answer cannot be quicker.
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(1000 + 19 * 1041));
    // Split writes with junk in front are served too.
    const std::string info = Framed("0101OKSIM STATION 01 V1.0");
    // Four letters, an STX and three digits make the 8 characters. The STX of the command that
    // follows drops this unfinished frame.
    EXPECT_EQ(write(fd, "junk\x02" "010", 8), 8);
    EXPECT_EQ(Ask(fd, Framed("01010INF6"), info.size()), info);
    close(fd);
    EXPECT_EQ(runner.Stop(), kExitStopped);
}

// Compared directly with the stamps in the answer-times file, so both have to count microseconds
// of the same clock.
long long MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// A file for --answer-times, removed at the end of the test.
struct AnswerTimes {
    // The line is counted from 0 in the order of the paths; at is in microseconds.
    struct End {
        int line;
        long long at;
    };
    AnswerTimes() {
        // mkstemp creates the file and writes the chosen name over the X's in path. Only the name
        // is needed, so the descriptor is closed again.
        const int file = mkstemp(path);
        made = file >= 0;
        if (made) close(file);
    }
    ~AnswerTimes() {
        // Without a created file, path still holds the template and there is nothing to remove.
        if (made) unlink(path);
    }
    // Every answer's end the file notes, one a line; *whole: the file held
    // nothing else.
    std::vector<End> Read(bool* whole) const {
        // A file that cannot be opened gives an empty list with *whole false. The scan stops at
        // the first text that is not a pair of numbers; a stray word leaves it short of the end of
        // the file, and *whole stays false.
        std::vector<End> ends;
        *whole = false;
        std::FILE* times = std::fopen(path, "r");
        if (times == nullptr) return ends;
        End end{};
        while (std::fscanf(times, "%d %lld", &end.line, &end.at) == 2) ends.push_back(end);
        *whole = std::feof(times) != 0;
        std::fclose(times);
        return ends;
    }
    // The name has 31 characters and fills the array exactly with its NUL, so a longer template
    // needs a larger array.
    char path[32] = "/tmp/kaltry-answer-times-XXXXXX";
    bool made = false;
};

// --answer-times: one line per answer on the second line, stamped between
// the question and the arrival of the answer's last character.
TEST(Runner, NotesWhenEachAnswerEnded) {
    AnswerTimes file;
    ASSERT_TRUE(file.made);
    RunOptions options = PtyOptions(2, 115200);
    options.answerTimesPath = file.path;
    std::vector<long long> asked;
    std::vector<long long> answered;
    {
        // The inner block ends the runner before the file is read, so no answer can still be added
        // to it.
        RunnerThread runner(options);
        ASSERT_EQ(runner.paths().size(), 2u);
        const int fd = OpenRaw(runner.paths()[1]);
        ASSERT_GE(fd, 0);
        const std::string values = Framed("0101OK0000");
        for (int i = 0; i < 2; ++i) {
            // Taken before the command is written, and its counterpart after the answer has been
            // read. The noted end must lie between the two.
            asked.push_back(MonotonicMicros());
            EXPECT_EQ(Ask(fd, Framed("01010WRDD0100,01"), values.size()), values);
            answered.push_back(MonotonicMicros());
        }
        close(fd);
        EXPECT_EQ(runner.Stop(), kExitStopped);
    }
    bool whole = false;
    const std::vector<AnswerTimes::End> ends = file.Read(&whole);
    // Stops on a different count, since the loop below indexes both vectors alike.
    ASSERT_EQ(ends.size(), asked.size()) << "one line per answer";
    EXPECT_TRUE(whole);
    for (size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ends[i].line, 1);
        EXPECT_GT(ends[i].at, asked[i]);
        EXPECT_LE(ends[i].at, answered[i]);
    }
}

// --line-fifo: the whole answer handed over with its last character, so
// nothing of it arrives before the line has carried all of it; its end is
// noted as without the FIFO.
TEST(Runner, AFifoAsLongAsTheAnswerHandsItOverWhole) {
    AnswerTimes file;
    ASSERT_TRUE(file.made);
    RunOptions options = PtyOptions(1, 9600);
    // Longer than the 19 characters of the answer, so the FIFO never fills and hands over
    // everything at the end.
    options.line.lineFifo = 64;
    options.answerTimesPath = file.path;
    long long asked = 0;
    long long answered = 0;
    {
        RunnerThread runner(options);
        ASSERT_EQ(runner.paths().size(), 1u);
        const int fd = OpenRaw(runner.paths()[0]);
        ASSERT_GE(fd, 0);
        const std::string values = Framed("0101OK00000000");
        const std::string command = Framed("01010WRDD0100,02");
        asked = MonotonicMicros();
        // Written directly rather than through Ask, because the moment the first character becomes
        // readable has to be caught before anything is read.
        ASSERT_EQ(write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
        pollfd request{fd, POLLIN, 0};
        ASSERT_EQ(poll(&request, 1, kWaitMs), 1);
        const long long first = MonotonicMicros();
        // 1 ms of turnaround and 19 characters at 9600 baud before anything comes.
        EXPECT_GE(first - asked, 1000 + 19 * 1041);
        EXPECT_EQ(ReadFor(fd, values.size()), values);
        answered = MonotonicMicros();
        close(fd);
        EXPECT_EQ(runner.Stop(), kExitStopped);
    }
    bool whole = false;
    const std::vector<AnswerTimes::End> ends = file.Read(&whole);
    ASSERT_EQ(ends.size(), 1u) << "one line per answer";
    EXPECT_TRUE(whole);
    EXPECT_EQ(ends[0].line, 0);
    // The note gives the end of the answer on the line, so it has the same lower bound as the
    // arrival of the first chunk.
    EXPECT_GE(ends[0].at, asked + 1000 + 19 * 1041);
    EXPECT_LE(ends[0].at, answered);
}

TEST(Runner, ServesSeveralLinesEachWithItsOwnState) {
    RunnerThread runner(PtyOptions(3, 38400));
    ASSERT_EQ(runner.paths().size(), 3u);
    std::vector<int> fds;
    for (const std::string& path : runner.paths()) fds.push_back(OpenRaw(path));
    // All lines are written before one is read. With 1000, 1001 and 1002 at the same register,
    // shared state would return 1002 on each of them.
    for (size_t i = 0; i < fds.size(); ++i) {
        ASSERT_GE(fds[i], 0);
        char value[16];
        std::snprintf(value, sizeof value, "%04X", static_cast<unsigned>(0x1000 + i));
        // The bare OK takes 11 characters, six of text and five of framing.
        EXPECT_EQ(Ask(fds[i], Framed(std::string("01010WWRD0007,01,") + value), 11u), Framed("0101OK"));
    }
    // Each line reads back its own value, and only its own answers arrive on it.
    for (size_t i = 0; i < fds.size(); ++i) {
        char value[16];
        std::snprintf(value, sizeof value, "%04X", static_cast<unsigned>(0x1000 + i));
        const std::string expected = Framed(std::string("0101OK") + value);
        EXPECT_EQ(Ask(fds[i], Framed("01010WRDD0007,01"), expected.size()), expected);
    }
    for (int fd : fds) close(fd);
    EXPECT_EQ(runner.Stop(), kExitStopped);
}

TEST(Runner, LinksPointAtTheSlaveUntilTheEnd) {
    char directory[] = "/tmp/kaltry-sim-test-XXXXXX";
    // A new directory of its own, so the link cannot meet a file that is already there.
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string link = std::string(directory) + "/ttySIM";
    RunOptions options = PtyOptions(1, 38400);
    options.links = {link};
    {
        RunnerThread runner(options);
        ASSERT_EQ(runner.paths().size(), 1u);
        char target[256] = {};
        // readlink adds no NUL. The zeroed buffer with one byte held back ends the string.
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(runner.paths()[0], target);
        // Opens the link itself, so the exchange shows that it leads to the served terminal.
        const int fd = OpenRaw(link);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Ask(fd, Framed("01010WRDD0000,01"), 15u), Framed("0101OK0000"));
        close(fd);
        EXPECT_EQ(runner.Stop(), kExitStopped);
    }
    EXPECT_NE(access(link.c_str(), F_OK), 0);
    rmdir(directory);
}

TEST(Runner, AMissingDeviceIsNamedWithItsCause) {
    char* text = nullptr;
    size_t size = 0;
    // The stream collects the log in memory. text is valid only after the fclose below and has to
    // be freed by the caller.
    std::FILE* log = open_memstream(&text, &size);
    RunOptions options;
    options.devices = {"/dev/kaltry-no-such-tty"};
    options.log = log;
    options.pathsOut = nullptr;
    options.handleSignals = false;
    // Runs on the test's own thread without a stop pipe, which works because the failed open makes
    // it return at once.
    EXPECT_EQ(RunSimulator(options), kExitSystem);
    std::fclose(log);
    const std::string message = text;
    std::free(text);
    EXPECT_NE(message.find("/dev/kaltry-no-such-tty"), std::string::npos) << message;
    // The system's own wording for a missing path, so the message has to carry the cause as well
    // as the name.
    EXPECT_NE(message.find("No such file"), std::string::npos) << message;
}

TEST(Runner, ANonTerminalDeviceIsRefused) {
    RunOptions options;
    // It can be opened but is not a terminal, so the refusal comes from a later step than for a
    // missing device.
    options.devices = {"/dev/null"};
    options.log = nullptr;
    options.pathsOut = nullptr;
    options.handleSignals = false;
    EXPECT_EQ(RunSimulator(options), kExitSystem);
}

// The command line.
struct ArgumentCase {
    // Without the program name, which Parse puts in front.
    std::vector<const char*> arguments;
    bool good;
    const char* mentions;  // in the error, for bad ones
};

// The parser expects the options from argv[1] on, as in main. The casts are there because argv
// holds plain char pointers; the strings still belong to the caller.
bool Parse(const std::vector<const char*>& arguments, RunOptions* options, bool* help, std::string* error) {
    std::vector<char*> argv = {const_cast<char*>("kaltry-sim")};
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    return ParseSimulatorArguments(static_cast<int>(argv.size()), argv.data(), options, help, error);
}

TEST(SimulatorArguments, RefusesBadOptionsWithAMessage) {
    // One character over the limit. It is a named string because the case keeps only a pointer
    // into it.
    const std::string longInfo(kInfoLimit + 1, 'x');
    const ArgumentCase cases[] = {
        {{"--baud"}, false, "needs a value"},
        {{"--baud", "fast"}, false, "--baud"},
        {{"--stations", "1,1"}, false, "--stations"},
        {{"--stations", "256"}, false, "--stations"},
        {{"--stations", "1,"}, false, "--stations"},
        {{"--fault", "kind=loud"}, false, "kind"},
        {{"--lines", "0"}, false, "--lines"},
        {{"--link", "/tmp/a", "--link", "/tmp/b"}, false, "--link"},
        {{"--device", "/dev/ttyS0", "--baud", "12345"}, false, "12345"},
        {{"--turnaround", "-1"}, false, "--turnaround"},
        {{"--seed", "x"}, false, "--seed"},
        {{"--info", longInfo.c_str()}, false, "--info"},
        {{"--line-fifo", "0"}, false, "--line-fifo takes a number of characters from 1 to 64"},
        {{"--line-fifo", "65"}, false, "--line-fifo"},
        {{"--line-fifo", "many"}, false, "'many'"},
        {{"--bogus"}, false, "--bogus"},
        {{"--lines", "2", "--link", "/tmp/a", "--link", "/tmp/b"}, true, ""},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        // New options for each case, so nothing carries over from a refused one.
        RunOptions options;
        bool help = false;
        std::string error;
        EXPECT_EQ(Parse(c.arguments, &options, &help, &error), c.good);
        if (!c.good) {
            EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        }
    }
}

TEST(SimulatorArguments, FillTheOptions) {
    RunOptions options;
    bool help = false;
    std::string error;
    ASSERT_TRUE(Parse({}, &options, &help, &error)) << error;
    EXPECT_EQ(options.ptyCount, 1);  // a pseudo-terminal by default
    EXPECT_EQ(options.line.baud, 9600u);
    EXPECT_EQ(options.line.stations, std::vector<int>{1});
    EXPECT_EQ(options.line.lineFifo, 1);  // each character on its own

    // Each block starts from new options, so a value set by an earlier command line cannot pass
    // for a parsed one.
    options = RunOptions{};
    ASSERT_TRUE(Parse({"--pty", "--baud", "38400", "--stations", "1,2,0x0a", "--seed", "9", "--turnaround", "2.5",
                       "--fault", "station=1,kind=silence,every=3", "--fault", "kind=noise", "--info", "PLANT 7",
                       "--pattern", "-v", "--lines", "4", "--link", "/tmp/x"},
                      &options, &help, &error))
        << error;
    EXPECT_EQ(options.ptyCount, 4);
    EXPECT_EQ(options.line.baud, 38400u);
    // Stations may be given in decimal or, with 0x, in hex: 0x0a becomes 10.
    EXPECT_EQ(options.line.stations, (std::vector<int>{1, 2, 10}));
    EXPECT_EQ(options.line.seed, 9u);
    // The option is in milliseconds and may have a fraction; the field is in microseconds, so 2.5
    // becomes 2500.
    EXPECT_EQ(options.line.turnaround, 2500);
    ASSERT_EQ(options.line.faults.size(), 2u);
    EXPECT_EQ(options.line.faults[0].every, 3);
    EXPECT_EQ(options.line.faults[1].kind, FaultKind::IdleNoise);
    EXPECT_EQ(options.line.info, "PLANT 7");
    EXPECT_TRUE(options.line.pattern);
    EXPECT_TRUE(options.verbose);
    EXPECT_EQ(options.links, std::vector<std::string>{"/tmp/x"});

    options = RunOptions{};
    ASSERT_TRUE(Parse({"--line-fifo", "14", "--baud", "115200"}, &options, &help, &error)) << error;
    EXPECT_EQ(options.line.lineFifo, 14);
    EXPECT_EQ(options.line.baud, 115200u);

    options = RunOptions{};
    ASSERT_TRUE(Parse({"--device", "/dev/ttyS0", "--device", "/dev/ttyUSB0"}, &options, &help, &error)) << error;
    // Naming devices turns off the pseudo-terminal that is otherwise the default.
    EXPECT_EQ(options.ptyCount, 0);
    EXPECT_EQ(options.devices, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}));

    options = RunOptions{};
    ASSERT_TRUE(Parse({"--baud", "1", "-h"}, &options, &help, &error));
    EXPECT_TRUE(help);
}

// The program in its own process: prints the path, answers, and exits 0
// on SIGTERM.
TEST(SimulatorProgram, RunsOnAPseudoTerminalAndStopsOnSigterm) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added: its standard output becomes the
    // pipe, and then its copy of the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(KALTRY_SIM_PROGRAM), const_cast<char*>("--pty"), const_cast<char*>("--baud"),
                    const_cast<char*>("38400"), const_cast<char*>("--stations"), const_cast<char*>("3"), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, with 0 for success.
    ASSERT_EQ(posix_spawn(&pid, KALTRY_SIM_PROGRAM, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the pipe would not report an end of file when the child
    // exits, and the wait after SIGTERM would run to its limit.
    close(out[1]);

    std::string printed;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    // The path may come in several pieces, so the pieces are joined until a newline is there. An
    // empty read means that the child has exited or the time is up.
    while (printed.find('\n') == std::string::npos && Clock::now() < deadline) {
        const std::string more = ReadFor(out[0], 1);
        if (more.empty()) break;
        printed += more;
    }
    ASSERT_NE(printed.find('\n'), std::string::npos) << printed;
    // The first line, without its newline, is the path of the terminal.
    const std::string path = printed.substr(0, printed.find('\n'));
    const int fd = OpenRaw(path);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(Ask(fd, Framed("03010WRDD0000,01"), 15u), Framed("0301OK0000"));

    // Sent while the terminal is still open here, so the program has to stop without waiting for
    // its host to hang up.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // Its standard output closes when it exits.
    EXPECT_EQ(ReadFor(out[0], 1), "");
    int status = 0;
    // Collects the child, so that no zombie is left, and gives the status that tells a normal exit
    // from death by the signal.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitStopped);
    close(fd);
    close(out[0]);
}

}  // namespace

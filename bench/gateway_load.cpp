// Load on kaltry gateway: N Modbus/TCP clients (libmodbus's) at R requests
// a second each, against the simulator on a pseudo-terminal (one line,
// three stations), for S seconds. Nine requests in ten read a block that a
// poll group keeps fresh (served from the cache), one in ten a block that
// is always read from the line (max_age_ms 0: a cache miss, shared by the
// clients that ask for it meanwhile). Prints the requests answered, the
// p50/p99 response times of hits and misses apart, the gateway's CPU and
// the serial line's utilisation (characters of the frames the simulator
// logged, at its baud rate).
//
//   gateway_load [--clients 50] [--rate 10] [--seconds 60] [--baud 38400] [--paced 0|1]
//
// A measurement, run by hand (bench/README.md), never by the tests.
#include <fcntl.h>
#include <modbus.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The defaults ask for 50 * 10 = 500 requests a second; main overwrites them from the command
// line.
struct Options {
    int clients = 50;
    int rate = 10;
    int seconds = 60;
    int baud = 38400;
    int paced = 0;  // 1: the map's paced = true (one frame per poll tick)
};

// A printf format: %s takes paced and %d the baud rate, in that order, and any other percent sign
// added here must be doubled. The clients in main read exactly these two blocks, 16 registers at 0
// and 4 at 100, so addresses and counts must change in both places.
const char kMap[] = R"([gateway]
response_timeout_ms = 300
retries = 1
max_clients = 128
paced = %s

[lines.main]
baud = %d

[[units]]
id = 1
[[units]]
id = 2
[[units]]
id = 3

[polls.hot]
period_ms = 1000
max_age_ms = 3000

[[blocks]]
units = [1, 2, 3]
table = "holding"
address = 0
count = 16
register = "D0"
poll = "hot"

[[blocks]]
units = [1, 2, 3]
table = "holding"
address = 100
count = 4
register = "D100"
max_age_ms = 0
)";

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "gateway_load: %s\n", why.c_str());
    std::exit(1);
}

// Starts words[0] with the given descriptors as stdout and stderr; a negative one leaves the
// stream inherited. execv does not search PATH, so words[0] must be a path. A program that cannot
// be started shows only as a child that exits with 127, not as an error here.
pid_t Spawn(const std::vector<std::string>& words, int out, int err) {
    pid_t pid = fork();
    if (pid < 0) Fail("fork failed");
    if (pid == 0) {
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        // The pointers refer into words, which outlives the execv; the list must end with a null
        // pointer.
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise be flushed twice.
        _exit(127);
    }
    return pid;
}

// A file that cannot be opened reads as empty text, which lets WaitForGateway poll a log that does
// not exist yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The gateway's port from its log, once its line is open.
int WaitForGateway(const std::string& log) {
    // The dot does not match a line end, so the event and its port must stand in the same log
    // line.
    std::regex listening("\"event\":\"listening\".*\"port\":([0-9]+)");
    // 300 rounds of 50 ms: gives up after about 15 seconds.
    for (int i = 0; i < 300; ++i) {
        std::string text = ReadFile(log);
        std::smatch m;
        if (text.find("\"line_open\"") != std::string::npos && std::regex_search(text, m, listening)) {
            return std::stoi(m[1]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Fail("the gateway did not start: " + ReadFile(log));
}

// User plus system time of a process, from /proc. The process must still exist, so main takes the
// last reading before it stops the gateway.
double CpuSeconds(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last one. Skipping two characters lands on field 3, where the loop
    // starts counting; 14 and 15 are the user and system clock ticks.
    size_t end = stat.rfind(')');
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Characters on the line of the frames logged after `from` bytes of the
// simulator's log: the command and its answer, <STX> and the like one each.
void LineCharacters(const std::string& log, size_t from, long* frames, long* characters) {
    // substr throws when the start lies beyond the end, hence the min.
    std::istringstream lines(log.substr(std::min(from, log.size())));
    std::string line;
    // Group 1 is the command, group 2 the answer; log lines of another shape are skipped.
    std::regex frame(R"(^line 0 \+[0-9.]+ ms (.*) -> (.*)$)");
    // Each marker becomes a single # before counting: <STX>01OK<ETX> counts 1 + 4 + 1 = 6
    // characters.
    std::regex marker("<[A-Z0-9]{2,3}>");
    *frames = 0;
    *characters = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, frame)) continue;
        ++*frames;
        for (int part = 1; part <= 2; ++part) {
            std::string text = m[part];
            // The frame still counts, with the characters of its command alone.
            if (text[0] == '(') continue;  // no answer
            *characters += static_cast<long>(std::regex_replace(text, marker, "#").size());
        }
    }
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (key == "--clients")
            options.clients = value;
        else if (key == "--rate")
            options.rate = value;
        else if (key == "--seconds")
            options.seconds = value;
        else if (key == "--baud")
            options.baud = value;
        else if (key == "--paced")
            options.paced = value;
        else
            Fail("unknown option " + key);
    }
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char folder[] = "/tmp/kaltry-gateway-load-XXXXXX";
    if (mkdtemp(folder) == nullptr) Fail("no temporary folder");
    const std::string dir = folder;
    const std::string map = dir + "/map.toml";
    const std::string link = dir + "/line";
    {
        std::FILE* out = std::fopen(map.c_str(), "w");
        std::fprintf(out, kMap, options.paced != 0 ? "true" : "false", options.baud);
        std::fclose(out);
    }
    int simLog = open((dir + "/sim.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) Fail("pipe");
    pid_t sim = Spawn({KALTRY_SIM_PROGRAM, "--pty", "--baud", std::to_string(options.baud), "--stations", "1-3",
                       "--pattern", "-v", "--link", link},
                      pipeFds[1], simLog);
    // With the parent's write end closed, the read below returns 0 if the simulator exits without
    // printing, instead of blocking forever.
    close(pipeFds[1]);
    char path[256] = {};
    // Waits for the simulator's first output before the gateway is started on its link; the text
    // itself is not used.
    if (read(pipeFds[0], path, sizeof path - 1) <= 0) Fail("the simulator did not start");
    // Port 0 lets the system pick a free port, which WaitForGateway then finds in the log.
    pid_t gateway = Spawn({KALTRY_PROGRAM, "gateway", "--config", map, "--device", link, "--listen", "127.0.0.1:0",
                           "--log", dir + "/gateway.log"},
                          -1, -1);
    const int port = WaitForGateway(dir + "/gateway.log");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the first polls

    std::mutex mutex;
    std::vector<double> hits, misses;
    std::atomic<long> failed{0};
    // Log size and CPU time are noted after the warm-up, so that starting and the first polls stay
    // out of the results.
    const size_t simFrom = ReadFile(dir + "/sim.log").size();
    const double cpuBefore = CpuSeconds(gateway);
    const auto started = Clock::now();
    const auto end = started + std::chrono::seconds(options.seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < options.clients; ++c) {
        // c is captured by value because the loop goes on changing it; the rest is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, c] {
            modbus_t* context = modbus_new_tcp("127.0.0.1", port);
            if (context == nullptr || modbus_connect(context) != 0) {
                std::fprintf(stderr, "gateway_load: client %d cannot connect: %s\n", c, modbus_strerror(errno));
                ++failed;
                return;
            }
            modbus_set_response_timeout(context, 5, 0);
            // Clients 0, 1, 2, 3 ask stations 1, 2, 3, 1, and so on.
            modbus_set_slave(context, 1 + c % 3);
            const auto period = std::chrono::microseconds(1000000 / options.rate);
            // At the defaults the period is 100 ms, so client 25 of 50 starts 50 ms after client
            // 0.
            auto next = started + period * c / options.clients;  // spread over the period
            // Times are gathered per thread and merged under the mutex at the end, so no client
            // waits for the lock while measuring.
            std::vector<double> myHits, myMisses;
            uint16_t values[16];
            // The schedule advances by whole periods whatever the answers take. After a slow
            // answer sleep_until returns at once, and the client sends without pause until it has
            // caught up.
            for (long k = 0; next < end; ++k, next += period) {
                std::this_thread::sleep_until(next);
                // Adding c spreads the misses over the clients: client 0 misses at k = 0, 10, 20
                // and client 3 at k = 7, 17, 27.
                const bool miss = (k + c) % 10 == 0;
                auto sent = Clock::now();
                int got = miss ? modbus_read_registers(context, 100, 4, values)
                               : modbus_read_registers(context, 0, 16, values);
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                if (got < 0) {
                    // All clients share the counter, so at most five failed reads are printed,
                    // while every one is counted.
                    if (failed++ < 5)
                        std::fprintf(stderr, "gateway_load: a %s failed: %s\n", miss ? "miss" : "hit",
                                     modbus_strerror(errno));
                    continue;
                }
                (miss ? myMisses : myHits).push_back(ms);
            }
            modbus_close(context);
            modbus_free(context);
            std::lock_guard<std::mutex> hold(mutex);
            hits.insert(hits.end(), myHits.begin(), myHits.end());
            misses.insert(misses.end(), myMisses.begin(), myMisses.end());
        });
    }
    // After the joins no thread touches hits and misses, so they are read below without the mutex.
    for (std::thread& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = CpuSeconds(gateway) - cpuBefore;
    long frames = 0, characters = 0;
    LineCharacters(ReadFile(dir + "/sim.log"), simFrom, &frames, &characters);
    // The gateway is stopped and waited for first, so the simulator still holds the other end of
    // the line while it shuts down.
    kill(gateway, SIGTERM);
    int status = 0;
    waitpid(gateway, &status, 0);
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);

    const long answered = static_cast<long>(hits.size() + misses.size());
    std::printf(
        "kaltry gateway under load: %d clients x %d requests/s for %.1f s, one line at %d baud, 3 stations, %s\n",
        options.clients, options.rate, elapsed, options.baud,
        options.paced != 0 ? "paced (one frame per poll tick)" : "back to back");
    std::printf("  requests answered   %ld of %ld (%.1f/s), %ld failed\n", answered, answered + failed.load(),
                static_cast<double>(answered) / elapsed, failed.load());
    std::printf("  cache hits          %zu: p50 %.2f ms, p99 %.2f ms\n", hits.size(), Percentile(hits, 0.5),
                Percentile(hits, 0.99));
    std::printf("  cache misses        %zu: p50 %.2f ms, p99 %.2f ms\n", misses.size(), Percentile(misses, 0.5),
                Percentile(misses, 0.99));
    std::printf("  gateway CPU         %.2f s in %.1f s: %.1f%% of one core\n", cpu, elapsed, 100.0 * cpu / elapsed);
    // Ten bits a character: 1920 characters a second at 38400 baud make 19200 / 38400 = 50%.
    std::printf("  serial line         %ld frames (%.1f/s), %ld characters: %.1f%% of %d baud (10 bits a character)\n",
                frames, static_cast<double>(frames) / elapsed, characters,
                100.0 * static_cast<double>(characters) * 10.0 / (options.baud * elapsed), options.baud);
    // Prints -1 when a signal ended the gateway rather than its own exit.
    std::printf("  gateway exit        %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // Succeeds only if no request or connection failed and the gateway itself exited with 0 on
    // SIGTERM.
    return failed.load() == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

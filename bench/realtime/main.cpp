// The real-time host benchmark: the driver library on the real-time POSIX
// host (timer thread, tty channels) against kaltry-sim in its own process,
// one pseudo-terminal line per port, completion-driven. It prints, and
// writes beside its plots in --out:
//   - frames a second on each port,
//   - how late the poll ticks fire (p50, p99),
//   - the host's CPU time per second of wall time, busy and with every port
//     open and idle,
//   - the latency from the controller's last answer character written to
//     onComplete (p50, p99), next to the pseudo-terminal's one-way floor
//     measured in the same run.
// A measurement, not a test: it fails only when it cannot run.
#include <CLI/CLI.hpp>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/realtime/completion_loop.h"
#include "bench/realtime/figures.h"
#include "bench/realtime/plots.h"
#include "bench/realtime/pty_floor.h"
#include "e2e/sim_process.h"
#include "hostemu/line_settings.h"
#include "hostemu/posix/realtime_clock.h"
#include "hostemu/posix/thread_priority.h"
#include "hostemu/posix/tty_reader.h"
#include "hostemu/timer_table.h"
#include "tool/host_session.h"

namespace kaltry::bench {
namespace {

struct Options {
    int ports = 32;
    double busySeconds = 20.0;
    double idleSeconds = 10.0;
    double warmupSeconds = 2.0;
    int baud = 115200;
    double turnaroundMs = 1.0;
    int words = 2;
    int floorSamples = 2000;
    std::string out = "realtime-host";
    std::string library = KALTRY_LIBRARY_PATH;
    bool keepRunning = false;
    bool together = false;  // every port's tick at once, rather than spread over the tick
    int fifoPriority = 0;   // the host threads' real-time priority, 0 for none
    int lineFifo = 1;       // kaltry-sim --line-fifo: answer characters handed over together
};

constexpr double kTickMs = 100.0;  // the driver's poll period

// Timer firings seen by the timer thread while recording is on.
constexpr size_t kFiringRoom = 1 << 20;
struct FiringLog {
    std::atomic<bool> recording{false};
    std::vector<PortRoutine> routine;
    std::vector<float> lateUs;
    size_t count = 0;  // written by the timer thread only
    std::atomic<long> total{0};
} firings;

void OnFiring(const hostemu::TimerFiring& firing, void*) {
    firings.total.fetch_add(1, std::memory_order_relaxed);
    if (!firings.recording.load(std::memory_order_relaxed) || firings.count >= kFiringRoom) return;
    firings.routine[firings.count] = firing.routine;
    firings.lateUs[firings.count] = static_cast<float>(firing.lateNs) / 1000.0f;
    ++firings.count;
}

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The measurement's own threads: the pseudo-terminal floor, and the bare
// thread that shows what a wake costs. Everything else in the process is
// the host (the simulator runs in a process of its own).
bool MeasurementThread(const std::string& name) { return name == "bench-floor"; }

// What the host used between two snapshots, per second of wall time
// between them.
struct HostUse {
    double corePercent;
    double runsPerSecond;
};

HostUse HostBetween(const ThreadSnapshot& from, const ThreadSnapshot& to) {
    int64_t ns = 0, runs = 0;
    for (const auto& kind : ThreadUseBetween(from, to)) {
        if (MeasurementThread(kind.first)) continue;
        ns += kind.second.cpuNs;
        runs += kind.second.runs;
    }
    double seconds = static_cast<double>(to.wallNs - from.wallNs) / 1e9;
    return HostUse{100.0 * static_cast<double>(ns) / 1e9 / seconds, static_cast<double>(runs) / seconds};
}

// The host's share of a core over a period, against its target (a percentage).
void PrintHostUse(const HostUse& host, const char* target, double firingsPerSecond, double wakesPerSecond) {
    std::printf(
        "  host CPU                  %.3f %% of a core (target <= %s %%); threads run %.0f times/s; "
        "timer thread: %.0f routines/s, %.0f wakes/s\n",
        host.corePercent, target, host.runsPerSecond, firingsPerSecond, wakesPerSecond);
}

// Each thread kind's share of one core between two snapshots.
std::string ThreadShares(const ThreadSnapshot& from, const ThreadSnapshot& to) {
    std::string text;
    char part[128];
    double seconds = static_cast<double>(to.wallNs - from.wallNs) / 1e9;
    for (const auto& kind : ThreadUseBetween(from, to)) {
        if (MeasurementThread(kind.first) || kind.second.cpuNs <= 0) continue;
        std::snprintf(part, sizeof part, "%s%s %.3f %% (%.0f runs/s)", text.empty() ? "" : ", ", kind.first.c_str(),
                      100.0 * static_cast<double>(kind.second.cpuNs) / 1e9 / seconds,
                      static_cast<double>(kind.second.runs) / seconds);
        text += part;
    }
    return text;
}

// What waking a thread costs on this machine: one thread that does nothing
// but sleep towards a deadline `rate` times a second, as a timer thread
// does; its share of one core.
double BareWakePercent(double rate, double seconds) {
    double percent = 0.0;
    std::thread sleeper([&] {
        pthread_setname_np(pthread_self(), "bench-floor");
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock<std::mutex> hold(mutex);
        timespec start{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        auto next = std::chrono::steady_clock::now();
        auto end = next + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
        while (next < end) {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(1.0 / rate));
            while (never.wait_until(hold, next) != std::cv_status::timeout) {
            }
        }
        timespec stop{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stop);
        double used =
            static_cast<double>(stop.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(stop.tv_nsec - start.tv_nsec);
        percent = 100.0 * used / seconds;
    });
    sleeper.join();
    return percent;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "realtime_host_bench: %s\n", message.c_str());
    return 1;
}

// Answer-end times (microseconds) of each simulator line, from --answer-times.
bool ReadAnswerTimes(const std::string& path, int lines, std::vector<std::vector<int64_t>>* times) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    times->assign(static_cast<size_t>(lines), {});
    int line = 0;
    long long at = 0;
    while (std::fscanf(file, "%d %lld", &line, &at) == 2) {
        if (line >= 0 && line < lines) (*times)[static_cast<size_t>(line)].push_back(at);
    }
    std::fclose(file);
    return true;
}

int Run(const Options& options) {
    if (options.keepRunning) hostemu::SetRunningTimerStart(hostemu::RunningTimerStart::kKeepRunning);
    hostemu::SetHostThreadPriority(options.fifoPriority);
    mkdir(options.out.c_str(), 0755);
    const std::string answerTimesPath = options.out + "/answer-times.txt";
    hostemu::LineSettings line{static_cast<uint32_t>(options.baud), 8, hostemu::LineParity::kNone, 1};
    int32_t settings = hostemu::EncodeLineSettings(line);
    if (settings < 0)
        return Fail("--baud " + std::to_string(options.baud) + " has no line settings word; use 9600 to 115200");

    e2e::SimProcess sim;
    std::string error;
    char turnaround[32];
    std::snprintf(turnaround, sizeof turnaround, "%g", options.turnaroundMs);
    if (!sim.Start(options.ports,
                   {"--baud", std::to_string(options.baud), "--turnaround", turnaround, "--line-fifo",
                    std::to_string(options.lineFifo), "--pattern", "--answer-times", answerTimesPath},
                   20000, &error)) {
        return Fail("cannot start kaltry-sim: " + error);
    }

    // With a real-time priority for the host, the controller gets it too, so
    // that the latency is not the simulator waiting for a CPU after it has
    // noted the time of an answer's end.
    if (options.fifoPriority > 0) {
        sched_param parameters{};
        parameters.sched_priority = options.fifoPriority;
        if (sched_setscheduler(sim.Pid(), SCHED_FIFO, &parameters) != 0) {
            std::fprintf(stderr, "realtime_host_bench: kaltry-sim keeps its ordinary priority: %s\n",
                         std::strerror(errno));
        }
    }

    tool::Session session;
    tool::SessionConfig config;
    config.libraryPath = options.library;
    if (!session.Start(config, &error)) return Fail(error);
    // Every port opened, then every station registered at once (each
    // probe waits for the response time-out that its port's open started).
    std::vector<int16_t> ports;
    std::vector<int16_t> units;
    std::vector<tool::Operation*> probes;
    // Spread, the opens (and so the ticks that follow) are a tick / ports apart.
    const double spreadMs = options.together ? 0.0 : kTickMs / options.ports;
    const int64_t opening = MonotonicNs();
    for (int i = 0; i < options.ports; ++i) {
        const std::string& path = sim.Path(static_cast<size_t>(i));
        int64_t at = opening + static_cast<int64_t>(i * spreadMs * 1e6);
        if (at > MonotonicNs()) Pause(static_cast<double>(at - MonotonicNs()) / 1e9);
        int16_t port = -1;
        int32_t status = session.OpenPort(path, static_cast<uint16_t>(settings), 4, &port);
        if (status != 0) return Fail("cannot open " + path + ": status " + std::to_string(status));
        tool::Operation* probe = session.NewRequest(3, port);
        std::snprintf(probe->stationText, sizeof probe->stationText, "1");
        probe->probe.addressText = probe->stationText;
        probe->request.data = &probe->probe;
        probe->request.unit = -1;
        session.Submit(probe);  // the port's poll ticks take their phase from here
        probes.push_back(probe);
        ports.push_back(port);
    }
    if (!session.WaitAll(probes, session.WaitBoundMs()))
        return Fail("the stations did not answer their probes in time");
    for (size_t i = 0; i < probes.size(); ++i) {
        int32_t status = probes[i]->final.status;
        if (status != 0) {
            return Fail("station 1 on " + sim.Path(i) + " does not answer: status " + std::to_string(status));
        }
        units.push_back(int16_t{probes[i]->final.unit});
        session.Release(probes[i]);
    }
    firings.routine.assign(kFiringRoom, nullptr);
    firings.lateUs.assign(kFiringRoom, 0.0f);
    hostemu::SetTimerFiringObserver(&OnFiring, nullptr);

    // Idle: every port open, nothing asked.
    Pause(1.0);
    long idleFirings0 = firings.total.load();
    int idleWakes0 = hostemu::RealTimeWakeCount();
    ThreadSnapshot idleThreads0 = ThreadUses();
    Usage idle0 = UsageNow();
    Pause(options.idleSeconds);
    Usage idle1 = UsageNow();
    ThreadSnapshot idleThreads1 = ThreadUses();
    long idleFirings = firings.total.load() - idleFirings0;
    int idleWakes = hostemu::RealTimeWakeCount() - idleWakes0;

    // Busy: completion-driven reads on every port.
    CompletionLoop loop(&session, ports, units, options.words);
    loop.Start(spreadMs);
    Pause(options.warmupSeconds);
    int busyWakes0 = hostemu::RealTimeWakeCount();
    int readerWakes0 = hostemu::TtyReaderWakeCount();
    long busyFirings0 = firings.total.load();
    // The floor is measured beside the traffic, on the same loaded machine;
    // its threads are left out of the host's CPU time.
    std::vector<double> floorUs;
    std::string floorError;
    bool floorOk = false;
    std::thread floor([&] {
        floorOk = MeasurePtyFloor(options.floorSamples, 1000.0 * options.busySeconds / options.floorSamples, &floorUs,
                                  &floorError);
    });
    ThreadSnapshot busyThreads0 = ThreadUses();
    Usage busy0 = UsageNow();
    firings.recording.store(true);
    Pause(options.busySeconds);
    firings.recording.store(false);
    Usage busy1 = UsageNow();
    ThreadSnapshot busyThreads1 = ThreadUses();
    floor.join();
    if (!floorOk) return Fail(floorError);
    int busyWakes = hostemu::RealTimeWakeCount() - busyWakes0;
    int readerWakes = hostemu::TtyReaderWakeCount() - readerWakes0;
    long busyFirings = firings.total.load() - busyFirings0;
    bool drained = loop.Stop(5000);
    std::vector<Completion> completions = loop.Completions();
    hostemu::SetTimerFiringObserver(nullptr, nullptr);
    session.Stop();
    sim.Kill(SIGTERM);

    std::vector<std::vector<int64_t>> answers;
    if (!ReadAnswerTimes(answerTimesPath, options.ports, &answers)) return Fail("cannot read " + answerTimesPath);

    // Frames and latency inside the measured window. A port's rate is its
    // frames between its first and its last completion in the window, over
    // the time between them, so the window's edges do not round it.
    std::vector<double> framesPerSecond(static_cast<size_t>(options.ports), 0.0);
    std::vector<int64_t> firstNs(static_cast<size_t>(options.ports), -1);
    std::vector<int64_t> lastNs(static_cast<size_t>(options.ports), -1);
    std::vector<long> frames(static_cast<size_t>(options.ports), 0);
    std::vector<double> latencyUs;
    int failed = 0;
    int unmatched = 0;
    double window = static_cast<double>(busy1.wallNs - busy0.wallNs) / 1e9;
    for (const Completion& c : completions) {
        if (c.atNs < busy0.wallNs || c.atNs >= busy1.wallNs) continue;
        size_t at = static_cast<size_t>(c.line);
        if (firstNs[at] < 0) firstNs[at] = c.atNs;
        lastNs[at] = c.atNs;
        ++frames[at];
        if (c.status != 0) {
            ++failed;
            continue;
        }
        const std::vector<int64_t>& ends = answers[at];
        int64_t atUs = c.atNs / 1000;
        auto after = std::upper_bound(ends.begin(), ends.end(), atUs);
        if (after == ends.begin()) {
            ++unmatched;
            continue;
        }
        latencyUs.push_back(static_cast<double>(c.atNs - *(after - 1) * 1000) / 1000.0);
    }
    for (size_t port = 0; port < frames.size(); ++port) {
        if (frames[port] > 1 && lastNs[port] > firstNs[port]) {
            framesPerSecond[port] =
                1e9 * static_cast<double>(frames[port] - 1) / static_cast<double>(lastNs[port] - firstNs[port]);
        }
    }

    // The poll tick: the routine that fired most in the window.
    std::map<PortRoutine, long> perRoutine;
    for (size_t i = 0; i < firings.count; ++i) ++perRoutine[firings.routine[i]];
    PortRoutine poll = nullptr;
    long most = 0;
    for (const auto& routine : perRoutine) {
        if (routine.second > most) {
            most = routine.second;
            poll = routine.first;
        }
    }
    std::vector<double> pollLateMs;
    for (size_t i = 0; i < firings.count; ++i) {
        if (firings.routine[i] == poll) pollLateMs.push_back(static_cast<double>(firings.lateUs[i]) / 1000.0);
    }

    double minFrames = 1e9, maxFrames = 0, sumFrames = 0;
    for (double f : framesPerSecond) {
        minFrames = std::min(minFrames, f);
        maxFrames = std::max(maxFrames, f);
        sumFrames += f;
    }
    double floorP50 = Percentile(floorUs, 0.5);
    double latencyP50 = Percentile(latencyUs, 0.5);
    double latencyP99 = Percentile(latencyUs, 0.99);

    std::printf(
        "Real-time host: %d ports on pseudo-terminals at %d baud, kaltry-sim in its own process; "
        "StartTimer on a running timer: %s; ticks %s; line FIFO %d (%s)\n",
        options.ports, options.baud, options.keepRunning ? "leaves it running" : "restarts its period",
        options.together ? "together" : "spread over the tick", options.lineFifo,
        options.lineFifo == 1 ? "each answer character on its own" : "answers handed over in chunks");
    if (options.fifoPriority > 0) {
        std::printf(
            "Host threads at SCHED_FIFO priority %d%s\n", options.fifoPriority,
            hostemu::RefusedThreadPriorities() > 0 ? ", refused by the system: they ran as ordinary threads" : "");
    }
    std::printf("Busy, completion-driven %d-word reads, %.1f s measured after %.1f s:\n", options.words, window,
                options.warmupSeconds);
    std::printf("  frames/s per port         min %.3f  mean %.3f  max %.3f   (target >= 9.95)\n", minFrames,
                sumFrames / static_cast<double>(options.ports), maxFrames);
    std::printf("  poll tick lateness        p50 %.3f ms  p99 %.3f ms  (%zu ticks; target p99 <= 1 ms)\n",
                Percentile(pollLateMs, 0.5), Percentile(pollLateMs, 0.99), pollLateMs.size());
    std::printf("  latency, answer -> onComplete  p50 %.1f us  p99 %.1f us  (%zu frames; target p99 <= 500 us)\n",
                latencyP50, latencyP99, latencyUs.size());
    std::printf("  pseudo-terminal floor     p50 %.1f us  p99 %.1f us  -> latency p50 = %.2f x floor (target <= 1.5)\n",
                floorP50, Percentile(floorUs, 0.99), floorP50 > 0 ? latencyP50 / floorP50 : 0.0);
    const double idleSeconds = static_cast<double>(idle1.wallNs - idle0.wallNs) / 1e9;
    HostUse busyHost = HostBetween(busyThreads0, busyThreads1);
    HostUse idleHost = HostBetween(idleThreads0, idleThreads1);
    PrintHostUse(busyHost, "1.5", PerSecond(busyFirings, busy0, busy1), PerSecond(busyWakes, busy0, busy1));
    std::printf("  by thread                 %s\n", ThreadShares(busyThreads0, busyThreads1).c_str());
    std::printf("  tty reader                %.0f wakes/s, %.2f a frame\n", PerSecond(readerWakes, busy0, busy1),
                latencyUs.empty() ? 0.0 : static_cast<double>(readerWakes) / static_cast<double>(latencyUs.size()));
    std::printf("Idle, %d ports open, %.1f s:\n", options.ports, idleSeconds);
    PrintHostUse(idleHost, "0.15", PerSecond(idleFirings, idle0, idle1), PerSecond(idleWakes, idle0, idle1));
    std::printf("  by thread                 %s\n", ThreadShares(idleThreads0, idleThreads1).c_str());
    const double bareRate = 320.0;
    std::printf("Machine: a bare thread woken %.0f times/s uses %.3f %% of a core here\n", bareRate,
                BareWakePercent(bareRate, 3.0));
    std::printf("Per port frames/s:");
    for (size_t i = 0; i < framesPerSecond.size(); ++i)
        std::printf("%s %.2f", i % 8 == 0 ? "\n " : "", framesPerSecond[i]);
    std::printf("\n");
    if (failed > 0 || unmatched > 0 || !drained) {
        std::printf("Note: %d reads failed, %d completions had no answer time, %s\n", failed, unmatched,
                    drained ? "every read drained" : "reads still in flight at the end");
    }
    PlotFiles files;
    if (DrawPlots(options.out, latencyUs, floorP50, framesPerSecond, &files, &error)) {
        std::printf("Plots: %s, %s\n", files.latencyPng.c_str(), files.framesPng.c_str());
    } else {
        std::fprintf(stderr, "realtime_host_bench: no plots: %s\n", error.c_str());
    }
    return 0;
}

}  // namespace
}  // namespace kaltry::bench

int main(int argc, char** argv) {
    kaltry::bench::Options options;
    CLI::App app{"The real-time host benchmark: the driver on pseudo-terminal lines against kaltry-sim."};
    app.add_option("--ports", options.ports, "lines, one port each")->check(CLI::Range(1, 32));
    app.add_option("--busy-seconds", options.busySeconds, "measured time with traffic")->check(CLI::Range(1.0, 600.0));
    app.add_option("--idle-seconds", options.idleSeconds, "measured time with every port idle")
        ->check(CLI::Range(1.0, 600.0));
    app.add_option("--warmup-seconds", options.warmupSeconds, "traffic before the measurement starts")
        ->check(CLI::Range(0.0, 60.0));
    app.add_option("--baud", options.baud, "line speed");
    app.add_option("--turnaround", options.turnaroundMs, "the controller's turnaround, ms")
        ->check(CLI::Range(0.0, 100.0));
    app.add_option("--words", options.words, "words per read")->check(CLI::Range(1, 35));
    app.add_option("--floor-samples", options.floorSamples, "one-way pseudo-terminal samples")
        ->check(CLI::Range(10, 100000));
    app.add_option("--out", options.out, "folder for the plots and their data");
    app.add_option("--library", options.library, "the driver library");
    app.add_flag("--keep-running", options.keepRunning, "StartTimer leaves a running timer running");
    app.add_option("--fifo-priority", options.fifoPriority,
                   "run the timer thread and the tty readers at this SCHED_FIFO priority (1-99; needs root or "
                   "CAP_SYS_NICE)")
        ->check(CLI::Range(0, 99));
    app.add_option("--line-fifo", options.lineFifo,
                   "the simulator hands each answer over in chunks of up to N characters, as a receiving UART's "
                   "FIFO would (kaltry-sim --line-fifo; default 1: each character on its own)")
        ->type_name("N")
        ->check(CLI::Range(1, 64));
    app.add_flag("--together", options.together,
                 "start every port at once, so that their ticks fall together (default: spread over the tick)");
    CLI11_PARSE(app, argc, argv);
    return kaltry::bench::Run(options);
}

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

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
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
};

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
                   {"--baud", std::to_string(options.baud), "--turnaround", turnaround, "--pattern", "--answer-times",
                    answerTimesPath},
                   20000, &error)) {
        return Fail("cannot start kaltry-sim: " + error);
    }

    tool::Session session;
    tool::SessionConfig config;
    config.libraryPath = options.library;
    if (!session.Start(config, &error)) return Fail(error);
    std::vector<int16_t> ports;
    std::vector<int16_t> units;
    for (int i = 0; i < options.ports; ++i) {
        int16_t port = -1;
        int32_t status = session.OpenPort(sim.Path(static_cast<size_t>(i)), static_cast<uint16_t>(settings), 4, &port);
        if (status != 0)
            return Fail("cannot open " + sim.Path(static_cast<size_t>(i)) + ": status " + std::to_string(status));
        int16_t unit = -1;
        status = session.RegisterUnit(port, 1, &unit);
        if (status != 0)
            return Fail("station 1 on " + sim.Path(static_cast<size_t>(i)) + " does not answer: status " +
                        std::to_string(status));
        ports.push_back(port);
        units.push_back(unit);
    }
    firings.routine.assign(kFiringRoom, nullptr);
    firings.lateUs.assign(kFiringRoom, 0.0f);
    hostemu::SetTimerFiringObserver(&OnFiring, nullptr);

    // Idle: every port open, nothing asked.
    Pause(1.0);
    long idleFirings0 = firings.total.load();
    int idleWakes0 = hostemu::RealTimeWakeCount();
    Usage idle0 = UsageNow();
    Pause(options.idleSeconds);
    Usage idle1 = UsageNow();
    long idleFirings = firings.total.load() - idleFirings0;
    int idleWakes = hostemu::RealTimeWakeCount() - idleWakes0;

    std::vector<double> floorUs;
    if (!MeasurePtyFloor(options.floorSamples, &floorUs, &error)) return Fail(error);

    // Busy: completion-driven reads on every port.
    CompletionLoop loop(&session, ports, units, options.words);
    loop.Start();
    Pause(options.warmupSeconds);
    int busyWakes0 = hostemu::RealTimeWakeCount();
    long busyFirings0 = firings.total.load();
    Usage busy0 = UsageNow();
    firings.recording.store(true);
    Pause(options.busySeconds);
    firings.recording.store(false);
    Usage busy1 = UsageNow();
    int busyWakes = hostemu::RealTimeWakeCount() - busyWakes0;
    long busyFirings = firings.total.load() - busyFirings0;
    bool drained = loop.Stop(5000);
    std::vector<Completion> completions = loop.Completions();
    hostemu::SetTimerFiringObserver(nullptr, nullptr);
    session.Stop();
    sim.Kill(SIGTERM);

    std::vector<std::vector<int64_t>> answers;
    if (!ReadAnswerTimes(answerTimesPath, options.ports, &answers)) return Fail("cannot read " + answerTimesPath);

    // Frames and latency inside the measured window.
    std::vector<double> framesPerSecond(static_cast<size_t>(options.ports), 0.0);
    std::vector<double> latencyUs;
    int failed = 0;
    int unmatched = 0;
    double window = static_cast<double>(busy1.wallNs - busy0.wallNs) / 1e9;
    for (const Completion& c : completions) {
        if (c.atNs < busy0.wallNs || c.atNs >= busy1.wallNs) continue;
        framesPerSecond[static_cast<size_t>(c.line)] += 1.0 / window;
        if (c.status != 0) {
            ++failed;
            continue;
        }
        const std::vector<int64_t>& ends = answers[static_cast<size_t>(c.line)];
        int64_t atUs = c.atNs / 1000;
        auto after = std::upper_bound(ends.begin(), ends.end(), atUs);
        if (after == ends.begin()) {
            ++unmatched;
            continue;
        }
        latencyUs.push_back(static_cast<double>(c.atNs - *(after - 1) * 1000) / 1000.0);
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
        "StartTimer on a running timer: %s\n",
        options.ports, options.baud, options.keepRunning ? "leaves it running" : "restarts its period");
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
    std::printf(
        "  host CPU                  %.3f %% of a core (target <= 1.5 %%); %.0f voluntary switches/s; "
        "timer thread: %.0f routines/s, %.0f wakes/s\n",
        CorePercent(busy0, busy1), PerSecond(busy1.voluntarySwitches - busy0.voluntarySwitches, busy0, busy1),
        PerSecond(busyFirings, busy0, busy1), PerSecond(busyWakes, busy0, busy1));
    std::printf("Idle, %d ports open, %.1f s:\n", options.ports, options.idleSeconds);
    std::printf(
        "  host CPU                  %.3f %% of a core (target <= 0.15 %%); %.0f voluntary switches/s; "
        "timer thread: %.0f routines/s, %.0f wakes/s\n",
        CorePercent(idle0, idle1), PerSecond(idle1.voluntarySwitches - idle0.voluntarySwitches, idle0, idle1),
        PerSecond(idleFirings, idle0, idle1), PerSecond(idleWakes, idle0, idle1));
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
    CLI11_PARSE(app, argc, argv);
    return kaltry::bench::Run(options);
}

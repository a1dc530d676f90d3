// kaltry monitor: listening to one or two tapped devices (read only, modem
// lines untouched), or reading a capture back.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostemu/posix/line_termios.h"
#include "hostemu/posix/low_latency.h"
#include "monitor/capture.h"
#include "monitor/framer.h"
#include "monitor/quantum.h"
#include "monitor/station_table.h"
#include "tool/commands.h"
#include "tool/monitor_pipeline.h"
#include "tool/status_names.h"
#include "tool/stop_signals.h"
#include "tool/terminal.h"

namespace kaltry::tool {
namespace {

using monitor::Micros;

constexpr Micros kIdleGarbage = 50000;  // garbage shown once the line has been quiet this long
constexpr int kWaitMs = 20;

Micros ClockMicros(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<Micros>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Wall-clock microseconds that move with the monotonic clock.
struct Clock {
    Micros wall0 = ClockMicros(CLOCK_REALTIME);
    Micros mono0 = ClockMicros(CLOCK_MONOTONIC);
    Micros Now() const { return wall0 + (ClockMicros(CLOCK_MONOTONIC) - mono0); }
};

struct TapDevice {
    std::string path;
    int fd = -1;
    monitor::Framer framer;
    monitor::QuantumWatch quantum;
    Micros lastAt = 0;
    ~TapDevice() {
        if (fd >= 0) close(fd);
    }
};

void Say(const char* format, const std::string& a, const std::string& b = "") {
    std::fprintf(stderr, "kaltry monitor: ");
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Read only, never the controlling terminal, no hang-up on close (the
// modem lines stay as they are), raw at the line's settings, and what the
// device held from before we listened dropped: it has no times.
bool OpenTap(const MonitorOptions& options, TapDevice* device, std::string* error) {
    device->fd = open(device->path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device->fd < 0) {
        *error = "cannot open " + device->path + ": " + std::strerror(errno) +
                 (errno == EACCES ? " (is the user in the dialout group?)" : "");
        return false;
    }
    if (isatty(device->fd) == 0) {
        *error = device->path + " is not a serial device or pseudo-terminal";
        return false;
    }
    hostemu::LineSettings settings = {options.baud, static_cast<uint8_t>(options.dataBits),
                                      options.parity == 'o'   ? hostemu::LineParity::kOdd
                                      : options.parity == 'e' ? hostemu::LineParity::kEven
                                                              : hostemu::LineParity::kNone,
                                      static_cast<uint8_t>(options.stopBits)};
    const char* step = "";
    const int failure = hostemu::ApplyLineSettings(device->fd, settings, &step);
    if (failure != 0) {
        *error = "cannot set " + device->path + " up (" + step + "): " + std::strerror(failure);
        return false;
    }
    termios line{};
    if (tcgetattr(device->fd, &line) == 0) {
        line.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        tcsetattr(device->fd, TCSANOW, &line);
    }
    tcflush(device->fd, TCIFLUSH);
    return true;
}

Micros CharacterMicros(const MonitorOptions& options) {
    const int bits = 1 + options.dataBits + (options.parity == 'n' ? 0 : 1) + options.stopBits;
    return static_cast<Micros>(bits) * 1000000 / static_cast<Micros>(std::max<uint32_t>(options.baud, 1));
}

void Push(MonitorPipeline& pipeline, std::vector<monitor::Segment>& segments) {
    for (const monitor::Segment& segment : segments) PushSegment(pipeline, segment);
    segments.clear();
}

// Each character of a read gets its own time: the read's for the last, and
// one character time earlier for each one before it (never before the
// device's previous character).
void TakeRead(TapDevice& device, const char* bytes, int count, Micros at, Micros characterUs,
              std::vector<monitor::Segment>* out) {
    monitor::NoteRead(device.quantum, at);
    for (int i = 0; i < count; ++i) {
        const Micros when = std::max(device.lastAt, at - static_cast<Micros>(count - 1 - i) * characterUs);
        device.lastAt = when;
        monitor::FeedCharacter(device.framer, bytes[i], when, out);
    }
}

int Listen(const MonitorOptions& options) {
    std::vector<std::unique_ptr<TapDevice>> devices;
    std::vector<std::string> names;
    std::string error;
    for (size_t i = 0; i < options.ports.size(); ++i) {
        auto device = std::make_unique<TapDevice>();
        device->path = options.ports[i];
        device->framer = monitor::MakeFramer(static_cast<int>(i));
        if (!OpenTap(options, device.get(), &error)) {
            Say("%s", error);
            return kExitSystem;
        }
        names.push_back(device->path);
        devices.push_back(std::move(device));
    }
    MonitorPipeline pipeline;
    if (!BeginPipeline(pipeline, options, names, &error)) {
        Say("%s", error);
        return kExitSystem;
    }
    for (auto& device : devices) {
        Say("listening on %s (%s)", device->path, hostemu::LowLatencyText(hostemu::TrySetLowLatency(device->fd)));
    }
    StopSignals stop([] {});
    const Clock clock;
    const Micros characterUs = CharacterMicros(options);
    const Micros end =
        options.durationSeconds > 0 ? clock.Now() + static_cast<Micros>(options.durationSeconds * 1e6) : -1;
    const bool redraw = options.format == OutputFormat::kTable && !options.trace && OutputIsTerminal();
    Micros lastDraw = clock.Now();
    std::vector<monitor::Segment> segments;
    int exitCode = kExitOk;
    while (!stop.Stopped() && (end < 0 || clock.Now() < end)) {
        std::vector<pollfd> fds;
        for (auto& device : devices) fds.push_back(pollfd{device->fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), kWaitMs) < 0 && errno != EINTR) break;
        bool lost = false;
        for (size_t i = 0; i < devices.size(); ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t count = read(devices[i]->fd, buffer, sizeof buffer);
            if (count > 0) {
                TakeRead(*devices[i], buffer, static_cast<int>(count), clock.Now(), characterUs, &segments);
            } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                Say("%s hung up (%s): the final table follows", devices[i]->path,
                    count == 0 ? "end of input" : std::strerror(errno));
                lost = true;
            }
        }
        const Micros now = clock.Now();
        for (auto& device : devices) monitor::FlushIdleGarbage(device->framer, now, kIdleGarbage, &segments);
        Push(pipeline, segments);
        PushTime(pipeline, now);
        for (auto& device : devices) {
            const Micros step = monitor::QuantisedStep(device->quantum);
            if (step > 0 && !device->quantum.warned) {
                device->quantum.warned = true;
                Say("warning: %s delivers characters in steps of %s ms: timestamps, gaps and response times are "
                    "only good to that step. A USB adapter's latency timer does this; put the adapter in "
                    "low-latency mode (setserial DEV low_latency, or its latency_timer in sysfs set to 1)",
                    device->path, std::to_string(step / 1000));
            }
        }
        if (redraw && now - lastDraw >= 1000000) {
            lastDraw = now;
            std::fputs(("\x1b[H\x1b[2J" + monitor::StationTable(pipeline.tracker, now)).c_str(), stdout);
            std::fflush(stdout);
        }
        if (lost) {
            exitCode = kExitSystem;
            break;
        }
    }
    // What the devices hold when the run is stopped is still heard.
    for (auto& device : devices) {
        char buffer[4096];
        ssize_t count = 0;
        while ((count = read(device->fd, buffer, sizeof buffer)) > 0) {
            TakeRead(*device, buffer, static_cast<int>(count), clock.Now(), characterUs, &segments);
        }
    }
    for (auto& device : devices) monitor::FlushFramer(device->framer, &segments);
    Push(pipeline, segments);
    if (!EndPipeline(pipeline, &error)) {
        Say("%s", error);
        return kExitSystem;
    }
    return exitCode;
}

int Replay(const MonitorOptions& options) {
    monitor::CaptureContents contents;
    std::string error;
    if (!monitor::ReadCaptureFile(options.replay, &contents, &error)) {
        Say("%s", error);
        return kExitSystem;
    }
    MonitorPipeline pipeline;
    if (!BeginPipeline(pipeline, options, contents.interfaces, &error)) {
        Say("%s", error);
        return kExitSystem;
    }
    for (const monitor::Segment& segment : contents.segments) PushSegment(pipeline, segment);
    if (!EndPipeline(pipeline, &error)) {
        Say("%s", error);
        return kExitSystem;
    }
    return kExitOk;
}

}  // namespace

int RunMonitor(int argc, char** argv, int first) {
    MonitorOptions options;
    std::string error;
    if (!ParseMonitorArguments(argc, argv, first, &options, &error)) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(options.helpText.c_str(), stdout);
        return kExitOk;
    }
    return options.replay.empty() ? Listen(options) : Replay(options);
}

}  // namespace kaltry::tool

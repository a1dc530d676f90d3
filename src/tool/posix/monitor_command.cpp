// kaltry monitor: listening to one or two tapped devices (read only, modem
// lines untouched), or reading a capture back. A device that goes away is
// waited for (tool/line_return.h) while the others are heard, and opened
// again as it was when it comes back; its outage is a pair of marks in the
// decoding, the trace and the capture.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostemu/posix/line_termios.h"
#include "hostemu/posix/low_latency.h"
#include "monitor/capture.h"
#include "monitor/framer.h"
#include "monitor/quantum.h"
#include "monitor/station_table.h"
#include "tool/commands.h"
#include "tool/line_return.h"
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
    std::string path;  // what is opened: --port as given, or the --usb adapter's name
    std::string usb;   // --usb SERIAL
    int fd = -1;
    monitor::Framer framer;
    monitor::QuantumWatch quantum;
    Micros lastAt = 0;
    // While it is away.
    bool away = false;
    Micros awaySince = 0;
    std::string lostAt;
    ReturnWatch watch;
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

// A mark of the device's outage, or of its return (whose first is the
// moment it was lost), at `at`.
monitor::Segment OutageMark(const TapDevice& device, int source, monitor::SegmentKind kind, Micros at) {
    monitor::Segment mark;
    mark.kind = kind;
    mark.source = source;
    mark.first = kind == monitor::SegmentKind::kBack ? device.awaySince : at;
    mark.last = at;
    return mark;
}

// The device is gone (a read error, a hang-up, its node removed): what its
// framer held is handed on (a frame it cut as a cut partial frame), then
// the outage mark; its return is waited for.
void LoseTap(MonitorPipeline& pipeline, TapDevice& device, int source, bool others, const std::string& why, Micros now,
             std::vector<monitor::Segment>* segments) {
    monitor::CutFramer(device.framer, segments);
    segments->push_back(OutageMark(device, source, monitor::SegmentKind::kOutage, now));
    Push(pipeline, *segments);
    close(device.fd);
    device.fd = -1;
    device.away = true;
    device.awaySince = now;
    device.lostAt = WallText(now);
    StartReturnWatch(device.watch, device.path);
    std::fprintf(stderr,
                 "kaltry monitor: %s is lost (%s) at %s; waiting for it to come back, watching %s%s (Ctrl-C stops)\n",
                 device.path.c_str(), why.c_str(), device.lostAt.c_str(), device.watch.how.c_str(),
                 others ? "; the other device is still heard" : "");
    std::fflush(stderr);
}

// A try at opening an away device again, when one is due: true when it is
// open, listen-only as before, with its return marked.
bool TryReturn(const MonitorOptions& options, MonitorPipeline& pipeline, TapDevice& device, int source, int waitMs,
               Micros now) {
    std::string name;
    if (!ReturnTryDue(device.watch, waitMs) || !LineNameNow(device.path, device.usb, &name)) return false;
    device.path = name;
    std::string error;
    if (!OpenTap(options, &device, &error)) {
        if (device.fd >= 0) close(device.fd);
        device.fd = -1;
        return false;
    }
    device.away = false;
    PushSegment(pipeline, OutageMark(device, source, monitor::SegmentKind::kBack, now));
    const Micros outUs = now - device.awaySince;
    std::fprintf(stderr, "kaltry monitor: %s is open again after %.1f s without it (lost at %s); listening on (%s)\n",
                 device.path.c_str(), static_cast<double>(outUs) / 1e6, device.lostAt.c_str(),
                 hostemu::LowLatencyText(hostemu::TrySetLowLatency(device.fd)));
    std::fflush(stderr);
    return true;
}

// The devices of --port, then those of --usb (found by serial number).
bool NameDevices(const MonitorOptions& options, std::vector<std::unique_ptr<TapDevice>>* devices, std::string* error) {
    for (const std::string& port : options.ports) {
        devices->push_back(std::make_unique<TapDevice>());
        devices->back()->path = port;
    }
    for (const std::string& serial : options.usb) {
        devices->push_back(std::make_unique<TapDevice>());
        devices->back()->usb = serial;
        if (!FindUsbAdapter(serial, &devices->back()->path, error)) return false;
    }
    return true;
}

int Listen(const MonitorOptions& options) {
    std::vector<std::unique_ptr<TapDevice>> devices;
    std::vector<std::string> names;
    std::string error;
    if (!NameDevices(options, &devices, &error)) {
        Say("%s", error);
        return kExitUsage;
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        TapDevice& device = *devices[i];
        device.framer = monitor::MakeFramer(static_cast<int>(i));
        if (!OpenTap(options, &device, &error)) {
            Say("%s", error);
            return kExitSystem;
        }
        names.push_back(device.path);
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
    while (!stop.Stopped() && (end < 0 || clock.Now() < end)) {
        std::vector<pollfd> fds;
        std::vector<size_t> polled;
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i]->away) continue;
            fds.push_back(pollfd{devices[i]->fd, POLLIN, 0});
            polled.push_back(i);
        }
        // With every device away, the wait is that for their return.
        if (!fds.empty() && poll(fds.data(), fds.size(), kWaitMs) < 0 && errno != EINTR) break;
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i]->away) {
                TryReturn(options, pipeline, *devices[i], static_cast<int>(i), fds.empty() ? kWaitMs : 0, clock.Now());
            }
        }
        for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            TapDevice& device = *devices[polled[k]];
            char buffer[4096];
            const ssize_t count = read(device.fd, buffer, sizeof buffer);
            if (count > 0) {
                TakeRead(device, buffer, static_cast<int>(count), clock.Now(), characterUs, &segments);
            } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                Push(pipeline, segments);
                LoseTap(pipeline, device, static_cast<int>(polled[k]), devices.size() > 1,
                        count == 0 ? "hung up" : std::strerror(errno), clock.Now(), &segments);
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
    }
    // What the devices hold when the run is stopped is still heard.
    for (auto& device : devices) {
        char buffer[4096];
        ssize_t count = 0;
        while (!device->away && (count = read(device->fd, buffer, sizeof buffer)) > 0) {
            TakeRead(*device, buffer, static_cast<int>(count), clock.Now(), characterUs, &segments);
        }
    }
    for (auto& device : devices) monitor::FlushFramer(device->framer, &segments);
    Push(pipeline, segments);
    for (auto& device : devices) {
        if (device->away) Say("%s is still away at the end (lost at %s)", device->path, device->lostAt);
    }
    if (!EndPipeline(pipeline, &error)) {
        Say("%s", error);
        return kExitSystem;
    }
    return kExitOk;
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

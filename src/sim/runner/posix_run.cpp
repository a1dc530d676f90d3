// The real-time runner on POSIX serial devices and pseudo-terminals. One
// thread serves every line: it waits in ppoll() for input on any line, the
// stop descriptor, a signal, or the moment the next answer character is
// due, feeds what it reads to the line's core with the arrival time, and
// writes the characters the core says are due.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "sim/runner/run.h"
#include "sim/runner/run_line.h"
#include "sim/runner/tty.h"

namespace kaltry::sim {

struct LinePort {
    int fd = -1;
    int slaveFd = -1;  // pseudo-terminals: kept open, see OpenPseudoTerminal
};

void ClosePort(LinePort* port) {
    if (port->fd >= 0) close(port->fd);
    if (port->slaveFd >= 0) close(port->slaveFd);
    delete port;
}

namespace {

int gSignalPipe[2] = {-1, -1};

// A tap: a pseudo-terminal whose slave a monitor reads. The slave is kept
// open (as for the lines), so the tap works before and between monitors.
struct Tap {
    int fd = -1;
    int slaveFd = -1;
    std::string link;
    Tap() = default;
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;
    ~Tap() {
        if (fd >= 0) close(fd);
        if (slaveFd >= 0) close(slaveFd);
        if (!link.empty()) std::remove(link.c_str());
    }
};

struct Taps {
    Tap both;
    Tap commands;
    Tap answers;
};

bool OpenTap(const RunOptions& options, const std::string& link, Tap* tap, std::string* error) {
    if (link.empty()) return true;
    std::string path;
    if (!OpenPseudoTerminal(options.line.baud, &tap->fd, &tap->slaveFd, &path, error)) return false;
    if (!MakeLink(path, link, error)) return false;
    tap->link = link;
    Say(options, "tap %s on %s", link.c_str(), path.c_str());
    return true;
}

// A copy for the tap; what its reader does not take at once is dropped, as
// a receive-only adapter's overrun would lose it. The line never waits.
void CopyToTap(const Tap& tap, const char* bytes, size_t length) {
    if (tap.fd < 0) return;
    while (length > 0) {
        const ssize_t written = write(tap.fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

// Of the first line: opened with its port, before the paths are announced,
// and closed when the run ends.
std::unique_ptr<Taps> gTaps;

void TapWritten(const RunLine& line, bool fromHost, const char* bytes, size_t length) {
    if (gTaps == nullptr || line.index != 0) return;
    CopyToTap(gTaps->both, bytes, length);
    CopyToTap(fromHost ? gTaps->commands : gTaps->answers, bytes, length);
}
struct sigaction gPreviousInt {};
struct sigaction gPreviousTerm {};

void OnSignal(int) {
    const char c = 1;
    const ssize_t written = write(gSignalPipe[1], &c, 1);
    (void)written;
}

// Writes every character due by `now`. Characters the other side does not
// take at once are lost, as on a line whose receiver is not listening.
bool WriteDue(RunLine& line, Micros now, std::string* error) {
    char buffer[4096];
    for (;;) {
        const int due = Poll(*line.core, now, buffer, sizeof buffer);
        if (due == 0) return true;
        int done = 0;
        while (done < due) {
            const Micros writing = line.answerTimes != nullptr ? MonotonicMicros() : 0;
            const ssize_t written = write(line.port->fd, buffer + done, static_cast<size_t>(due - done));
            if (written > 0) {
                TapWritten(line, false, buffer + done, static_cast<size_t>(written));
                if (line.answerTimes != nullptr)
                    NoteAnswerEnds(line, writing, buffer + done, static_cast<int>(written));
                done += static_cast<int>(written);
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                line.lost += due - done;
                if (line.options->verbose)
                    Say(*line.options, "line %d: %s is not reading; %d characters lost", line.index, line.path.c_str(),
                        due - done);
                break;
            } else {
                *error = "cannot write to " + line.path + ": " + std::strerror(errno);
                return false;
            }
        }
    }
}

// A 2-wire bus: the host hears its own characters as they go out.
void EchoBack(RunLine& line, const char* bytes, int length) {
    int done = 0;
    while (done < length) {
        const ssize_t written = write(line.port->fd, bytes + done, static_cast<size_t>(length - done));
        if (written > 0) {
            done += static_cast<int>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            line.lost += length - done;
            return;
        }
    }
}

// On a pseudo-terminal the host's speed is the slave's; a device's own
// speed is ours.
bool AtLineSpeed(RunLine& line) {
    if (line.port->slaveFd < 0) return true;
    const int host = HostBaud(line.port->slaveFd);
    if (host == static_cast<int>(line.options->line.baud)) return true;
    if (line.options->verbose)
        Say(*line.options, "line %d: the host sends at %d baud, not %u: not understood", line.index, host,
            line.options->line.baud);
    return false;
}

// `hungUp`: poll() reported a hang-up or an error; a read that then finds
// nothing is the end of the device.
bool ReadInput(RunLine& line, Micros now, bool hungUp, std::string* error) {
    char buffer[4096];
    bool gotSome = false;
    for (;;) {
        const ssize_t count = read(line.port->fd, buffer, sizeof buffer);
        if (count > 0) {
            TapWritten(line, true, buffer, static_cast<size_t>(count));
            gotSome = true;
            if (line.options->echo) EchoBack(line, buffer, static_cast<int>(count));
            if (line.options->strictBaud && !AtLineSpeed(line)) continue;
            Feed(*line.core, buffer, static_cast<int>(count), now);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (gotSome || !hungUp)) return true;
        *error = count == 0 ? line.path + " hung up (device unplugged or closed)"
                            : "cannot read from " + line.path + ": " + std::strerror(errno);
        return false;
    }
}

int ServeLines(const RunOptions& options, RunLines& lines, Micros origin) {
    std::vector<pollfd> fds(lines.size() + 2);
    std::string error;
    for (;;) {
        Micros now = MonotonicMicros() - origin;
        Micros next = kNever;
        for (auto& line : lines) {
            if (!WriteDue(*line, now, &error)) {
                Say(options, "%s", error.c_str());
                return kExitSystem;
            }
            next = std::min(next, NextEmission(*line->core, now));
        }
        timespec wait{};
        timespec* timeout = nullptr;
        if (next != kNever) {
            const Micros delta = std::max<Micros>(0, next - now);
            wait.tv_sec = static_cast<time_t>(delta / 1000000);
            wait.tv_nsec = static_cast<long>(delta % 1000000) * 1000;
            timeout = &wait;
        }
        for (size_t i = 0; i < lines.size(); ++i) fds[i] = pollfd{lines[i]->port->fd, POLLIN, 0};
        fds[lines.size()] = pollfd{options.stopFd, POLLIN, 0};
        fds[lines.size() + 1] = pollfd{gSignalPipe[0], POLLIN, 0};
        if (ppoll(fds.data(), fds.size(), timeout, nullptr) < 0) {
            if (errno == EINTR) continue;
            Say(options, "waiting for the lines failed: %s", std::strerror(errno));
            return kExitSystem;
        }
        if (fds[lines.size()].revents != 0 || fds[lines.size() + 1].revents != 0) return kExitStopped;
        now = MonotonicMicros() - origin;
        for (size_t i = 0; i < lines.size(); ++i) {
            const short events = fds[i].revents;
            if (events == 0) continue;
            const bool hungUp = (events & (POLLHUP | POLLERR)) != 0;
            if ((events & POLLIN) != 0 || hungUp) {
                if (!ReadInput(*lines[i], now, hungUp, &error)) {
                    Say(options, "%s", error.c_str());
                    return kExitSystem;
                }
            }
            if ((events & POLLNVAL) != 0) {
                Say(options, "%s is no longer open", lines[i]->path.c_str());
                return kExitSystem;
            }
        }
    }
}

}  // namespace

Micros MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Micros>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

bool CheckLines(const RunOptions& options, std::string* message) {
    if (options.devices.empty() && options.ptyCount <= 0) {
        *message = "nothing to run: give --pty or --device";
        return false;
    }
    if (static_cast<int>(options.links.size()) > options.ptyCount) {
        *message = "more links than pseudo-terminals";
        return false;
    }
    return true;
}

// SIGINT and SIGTERM write to a pipe that the loop polls; the previous
// handlers come back when the run ends.
bool StopHandlers::Install(std::string* error) {
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot install the signal handlers: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &gPreviousInt);
    sigaction(SIGTERM, &action, &gPreviousTerm);
    active_ = true;
    return true;
}

StopHandlers::~StopHandlers() {
    if (!active_) return;
    sigaction(SIGINT, &gPreviousInt, nullptr);
    sigaction(SIGTERM, &gPreviousTerm, nullptr);
    close(gSignalPipe[0]);
    close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
}

std::string FileOpenCause() { return std::string(": ") + std::strerror(errno); }

// The devices first, then the pseudo-terminals, each with its link if one
// was asked for.
bool OpenPort(const RunOptions& options, RunLine* line, std::string* error) {
    line->port.reset(new LinePort);
    LinePort& port = *line->port;
    const size_t i = static_cast<size_t>(line->index);
    if (i == 0) {
        gTaps = std::make_unique<Taps>();
        if (!OpenTap(options, options.tap, &gTaps->both, error) ||
            !OpenTap(options, options.tapCommands, &gTaps->commands, error) ||
            !OpenTap(options, options.tapAnswers, &gTaps->answers, error)) {
            gTaps.reset();
            return false;
        }
    }
    if (i < options.devices.size()) {
        line->path = options.devices[i];
        return OpenSerialDevice(line->path, options.line.baud, &port.fd, error);
    }
    if (!OpenPseudoTerminal(options.line.baud, &port.fd, &port.slaveFd, &line->path, error)) return false;
    const size_t pty = i - options.devices.size();
    if (pty < options.links.size()) {
        if (!MakeLink(line->path, options.links[pty], error)) return false;
        line->link = options.links[pty];
    }
    return true;
}

int Serve(const RunOptions& options, RunLines& lines, Micros origin) {
    const int result = ServeLines(options, lines, origin);
    gTaps.reset();
    if (options.verbose) Summarise(options, lines);
    return result;
}

}  // namespace kaltry::sim

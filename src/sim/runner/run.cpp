// The real-time runner. One thread serves every line: it waits in ppoll()
// for input on any line, the stop descriptor, a signal, or the moment the
// next answer character is due, feeds what it reads to the line's core
// with the arrival time, and writes the characters the core says are due.
#include "sim/runner/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "sim/runner/trace_text.h"
#include "sim/runner/tty.h"

namespace kaltry::sim {

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char c = 1;
    const ssize_t written = write(gSignalPipe[1], &c, 1);
    (void)written;
}

// SIGINT and SIGTERM write to a pipe that the loop polls; the previous
// handlers come back when the run ends.
struct SignalGuard {
    bool active = false;
    struct sigaction previousInt {};
    struct sigaction previousTerm {};

    bool Install() {
        if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt);
        sigaction(SIGTERM, &action, &previousTerm);
        active = true;
        return true;
    }

    ~SignalGuard() {
        if (!active) return;
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
        close(gSignalPipe[0]);
        close(gSignalPipe[1]);
        gSignalPipe[0] = gSignalPipe[1] = -1;
    }
};

struct RunLine {
    int index = 0;
    int fd = -1;
    int slaveFd = -1;   // pseudo-terminals: kept open, see OpenPseudoTerminal
    std::string path;
    std::string link;   // created by us; removed at the end
    std::unique_ptr<Line> core;
    int64_t lost = 0;   // characters the other side did not take in time
    const RunOptions* options = nullptr;
    std::FILE* answerTimes = nullptr;  // shared by the lines; owned by RunSimulator

    ~RunLine() {
        if (!link.empty()) unlink(link.c_str());
        if (fd >= 0) close(fd);
        if (slaveFd >= 0) close(slaveFd);
    }
};

Micros MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Micros>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// One line per answer end (CR) in the characters just written, with the
// time taken just before the write that put the answer's last character on
// the line.
void NoteAnswerEnds(const RunLine& line, Micros at, const char* written, int length) {
    for (int i = 0; i < length; ++i) {
        if (written[i] == '\r') std::fprintf(line.answerTimes, "%d %lld\n", line.index, static_cast<long long>(at));
    }
}

void Say(const RunOptions& options, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Say(const RunOptions& options, const char* format, ...) {
    if (options.log == nullptr) return;
    std::fputs("kaltry-sim: ", options.log);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(options.log, format, arguments);
    va_end(arguments);
    std::fputc('\n', options.log);
    std::fflush(options.log);
}

void LogExchange(void* context, const Exchange& exchange) {
    const RunLine& line = *static_cast<const RunLine*>(context);
    if (line.options->log == nullptr) return;
    std::fprintf(line.options->log, "%s\n", DescribeExchange(line.index, exchange).c_str());
    std::fflush(line.options->log);
}

std::string StationList(const std::vector<int>& stations) {
    std::string text;
    for (int station : stations) text += (text.empty() ? "" : ",") + std::to_string(station);
    return text;
}

bool OpenLines(const RunOptions& options, Micros origin, std::FILE* answerTimes,
               std::vector<std::unique_ptr<RunLine>>* lines, std::string* error) {
    const int total = static_cast<int>(options.devices.size()) + options.ptyCount;
    for (int i = 0; i < total; ++i) {
        auto line = std::make_unique<RunLine>();
        line->index = i;
        line->options = &options;
        line->answerTimes = answerTimes;
        if (i < static_cast<int>(options.devices.size())) {
            line->path = options.devices[i];
            if (!OpenSerialDevice(line->path, options.line.baud, &line->fd, error)) return false;
        } else {
            if (!OpenPseudoTerminal(options.line.baud, &line->fd, &line->slaveFd, &line->path, error)) return false;
            const size_t pty = static_cast<size_t>(i) - options.devices.size();
            if (pty < options.links.size()) {
                if (!MakeLink(line->path, options.links[pty], error)) return false;
                line->link = options.links[pty];
            }
        }
        line->core = std::make_unique<Line>();
        InitLine(*line->core, options.line, MonotonicMicros() - origin);
        if (options.verbose) SetObserver(*line->core, LogExchange, line.get());
        lines->push_back(std::move(line));
    }
    return true;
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
            const ssize_t written = write(line.fd, buffer + done, static_cast<size_t>(due - done));
            if (written > 0) {
                if (line.answerTimes != nullptr)
                    NoteAnswerEnds(line, writing, buffer + done, static_cast<int>(written));
                done += static_cast<int>(written);
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                line.lost += due - done;
                if (line.options->verbose) Say(*line.options, "line %d: %s is not reading; %d characters lost", line.index, line.path.c_str(), due - done);
                break;
            } else {
                *error = "cannot write to " + line.path + ": " + std::strerror(errno);
                return false;
            }
        }
    }
}

// `hungUp`: poll() reported a hang-up or an error; a read that then finds
// nothing is the end of the device.
bool ReadInput(RunLine& line, Micros now, bool hungUp, std::string* error) {
    char buffer[4096];
    bool gotSome = false;
    for (;;) {
        const ssize_t count = read(line.fd, buffer, sizeof buffer);
        if (count > 0) {
            Feed(*line.core, buffer, static_cast<int>(count), now);
            gotSome = true;
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (gotSome || !hungUp)) return true;
        *error = count == 0 ? line.path + " hung up (device unplugged or closed)"
                            : "cannot read from " + line.path + ": " + std::strerror(errno);
        return false;
    }
}

void Announce(const RunOptions& options, const std::vector<std::unique_ptr<RunLine>>& lines) {
    std::vector<std::string> paths;
    for (const auto& line : lines) {
        Say(options, "line %d on %s%s%s: stations %s, %u baud, turnaround %.3f ms", line->index, line->path.c_str(),
            line->link.empty() ? "" : " linked as ", line->link.c_str(), StationList(options.line.stations).c_str(),
            options.line.baud, static_cast<double>(options.line.turnaround) / 1000.0);
        paths.push_back(line->path);
    }
    for (const FaultRule& rule : options.line.faults) Say(options, "fault %s", DescribeFault(rule).c_str());
    if (options.pathsOut != nullptr) {
        for (const std::string& path : paths) std::fprintf(options.pathsOut, "%s\n", path.c_str());
        std::fflush(options.pathsOut);
    }
    if (options.onReady != nullptr) options.onReady(options.readyContext, paths);
}

void Summarise(const RunOptions& options, const std::vector<std::unique_ptr<RunLine>>& lines) {
    for (const auto& line : lines) {
        const LineStats& s = line->core->stats;
        Say(options, "line %d: %lld frames, %lld answers (%lld ER), %lld for other stations, %lld faults, %lld characters discarded, %lld lost",
            line->index, static_cast<long long>(s.frames), static_cast<long long>(s.answers),
            static_cast<long long>(s.errorAnswers), static_cast<long long>(s.otherStation),
            static_cast<long long>(s.faultsFired), static_cast<long long>(s.discarded),
            static_cast<long long>(line->lost));
    }
}

int Serve(const RunOptions& options, std::vector<std::unique_ptr<RunLine>>& lines, Micros origin) {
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
        for (size_t i = 0; i < lines.size(); ++i) fds[i] = pollfd{lines[i]->fd, POLLIN, 0};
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

int RunSimulator(const RunOptions& options) {
    if (options.devices.empty() && options.ptyCount <= 0) {
        Say(options, "nothing to run: give --pty or --device");
        return kExitUsage;
    }
    if (static_cast<int>(options.links.size()) > options.ptyCount) {
        Say(options, "more links than pseudo-terminals");
        return kExitUsage;
    }
    SignalGuard signals;
    if (options.handleSignals && !signals.Install()) {
        Say(options, "cannot install the signal handlers: %s", std::strerror(errno));
        return kExitSystem;
    }
    const Micros origin = MonotonicMicros();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> answerTimes(nullptr, &std::fclose);
    if (!options.answerTimesPath.empty()) {
        answerTimes.reset(std::fopen(options.answerTimesPath.c_str(), "w"));
        if (!answerTimes) {
            Say(options, "cannot write the answer times to %s: %s", options.answerTimesPath.c_str(),
                std::strerror(errno));
            return kExitSystem;
        }
    }
    std::vector<std::unique_ptr<RunLine>> lines;
    std::string error;
    if (!OpenLines(options, origin, answerTimes.get(), &lines, &error)) {
        Say(options, "%s", error.c_str());
        return kExitSystem;
    }
    Announce(options, lines);
    const int result = Serve(options, lines, origin);
    if (options.verbose) Summarise(options, lines);
    return result;
}

}  // namespace kaltry::sim

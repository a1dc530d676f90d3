/*
 * Runs the simulator as a child process and uses one pipe from its standard output for two
 * purposes. Start reads one path per line from it until every requested line has its path, and
 * Kill later takes end of file on the same pipe as the sign that the child has ended, before
 * reaping it.
 */
#include "e2e/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kaltry::e2e {
namespace {

// Monotonic, so a change of the wall clock cannot stretch or cut short a deadline.
int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits up to ms for the child to end, which closes its end of the output
// pipe (nothing else holds it: every descriptor of ours is close-on-exec).
bool WaitForEnd(int output, int ms) {
    int64_t deadline = NowMs() + ms;
    for (;;) {
        int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd watched = {output, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above decides.
        if (poll(&watched, 1, static_cast<int>(left)) <= 0) continue;
        char sink[256];
        if (read(output, sink, sizeof sink) <= 0) return true;
    }
}

}  // namespace

const char* SimulatorProgram() { return KALTRY_SIM_PROGRAM; }

SimProcess::~SimProcess() { Kill(SIGTERM); }

bool SimProcess::Start(int lines, const std::vector<std::string>& arguments, int timeoutMs, std::string* error) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> words = {SimulatorProgram(), "--pty", "--lines", std::to_string(lines)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer into words, which must stay unchanged until the exec. The list is built
    // before the fork because allocating is not async-signal-safe.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    // The child dies with this process even when a test aborts before its
    // teardown could kill it; only async-signal-safe calls after fork.
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before the prctl call would trigger no signal, so the child checks
        // for that itself.
        if (getppid() != parent) _exit(127);
        dup2(pipeFds[1], STDOUT_FILENO);
        execv(SimulatorProgram(), argv.data());
        _exit(127);
    }
    // Saved now because the close below may overwrite errno.
    int spawnError = child < 0 ? errno : 0;
    // While this copy of the write end stayed open, the child's exit would never show as end of
    // file.
    close(pipeFds[1]);
    if (child < 0) {
        close(pipeFds[0]);
        *error = std::string("cannot start ") + SimulatorProgram() + ": " + std::strerror(spawnError);
        return false;
    }
    // Stored before the wait for paths, so Kill can still reap the child when Start fails below.
    pid_ = child;
    output_ = pipeFds[0];

    std::string text;
    int64_t deadline = NowMs() + timeoutMs;
    while (static_cast<int>(paths_.size()) < lines) {
        int64_t left = deadline - NowMs();
        if (left <= 0) {
            *error = "the simulator printed no pseudo-terminal paths in time";
            return false;
        }
        pollfd watched = {output_, POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[512];
        ssize_t got = read(output_, chunk, sizeof chunk);
        if (got <= 0) {
            *error = "the simulator ended before it was ready";
            return false;
        }
        text.append(chunk, static_cast<size_t>(got));
        size_t newline;
        // One read may bring several paths or part of one; an unfinished line stays in text for
        // the next read.
        while ((newline = text.find('\n')) != std::string::npos) {
            paths_.push_back(text.substr(0, newline));
            text.erase(0, newline + 1);
        }
    }
    return true;
}

void SimProcess::Kill(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    // The child is not reaped until waitpid below, so its pid cannot have been reused by the time
    // of this second signal.
    if (output_ < 0 || !WaitForEnd(output_, 5000)) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (output_ >= 0) close(output_);
    output_ = -1;
}

}  // namespace kaltry::e2e

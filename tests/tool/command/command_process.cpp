/*
 * Runs the command as a child process and gathers its standard output and error while it runs.
 * Start forks the child and starts a thread in Collect, which appends to the two texts under the
 * mutex and wakes the waiting methods. Finish waits for the output to end, joins the thread, reaps
 * the child and hands over the result.
 */
#include "tool/command/command_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kaltry::command_test {

int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const char* CommandProgram() { return KALTRY_COMMAND_PROGRAM; }

CommandProcess::~CommandProcess() {
    // Finish(0) kills a child whose output is still open and joins the reader; destroying a
    // joinable std::thread would end the test program.
    if (pid_ > 0) Finish(0);
}

bool CommandProcess::Start(const std::vector<std::string>& arguments, std::string* error) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of the new program. The copies dup2 makes on
    // the standard descriptors do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> words = {CommandProgram()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Built before the fork because the child may not allocate. The pointers refer into words,
    // which must not change afterwards.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t parent = getpid();
    startedMs_ = MonotonicMs();
    pid_t child = fork();
    if (child == 0) {
        // Dies with the test process; only async-signal-safe calls here.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would come; the changed parent id
        // shows that case.
        if (getppid() != parent) _exit(127);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        int none = open("/dev/null", O_RDONLY);
        if (none >= 0) dup2(none, STDIN_FILENO);
        execv(CommandProgram(), argv.data());
        _exit(127);
    }
    // Saved at once, as the close calls below may overwrite errno.
    int spawnError = errno;
    // While the parent held a write end, the reader would never see the end of the output.
    close(out[1]);
    close(err[1]);
    if (child < 0) {
        close(out[0]);
        close(err[0]);
        *error = std::string("fork: ") + std::strerror(spawnError);
        return false;
    }
    pid_ = child;
    out_ = out[0];
    err_ = err[0];
    reader_ = std::thread([this] { Collect(); });
    return true;
}

void CommandProcess::Collect() {
    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
        // poll skips negative descriptors, so a stream that has ended no longer wakes the loop
        // while the other goes on.
        pollfd watched[2] = {{outOpen ? out_ : -1, POLLIN, 0}, {errOpen ? err_ : -1, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(i == 0 ? out_ : err_, buffer, sizeof buffer);
            std::lock_guard<std::mutex> hold(mutex_);
            if (n <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
            } else {
                (i == 0 ? outText_ : errText_).append(buffer, static_cast<size_t>(n));
            }
            changed_.notify_all();
        }
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // Says that reading has stopped, normally because both streams closed; the exit status is
    // collected later in Finish.
    ended_ = true;
    endedMs_ = MonotonicMs();
    changed_.notify_all();
}

bool CommandProcess::WaitForOutput(const std::string& text, int timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The end of the output also stops the wait, so the text is searched once more to tell a match
    // from an early end.
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        return outText_.find(text) != std::string::npos || errText_.find(text) != std::string::npos || ended_;
    }) && (outText_.find(text) != std::string::npos || errText_.find(text) != std::string::npos);
}

namespace {

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

}  // namespace

bool CommandProcess::WaitForCount(const std::string& text, int count, int timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                      [&] { return Occurrences(outText_, text) >= count || ended_; });
    // Counted afresh after the wait, so a timeout or an early end still gives the true answer.
    // Unlike WaitForOutput, only standard output counts.
    return Occurrences(outText_, text) >= count;
}

int CommandProcess::CountInOutput(const std::string& text) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return Occurrences(outText_, text);
}

void CommandProcess::Signal(int signal) {
    // The child is not reaped before Finish, so until then its id cannot pass to another process.
    if (pid_ > 0) kill(pid_, signal);
}

int64_t CommandProcess::SinceStartMs() const { return MonotonicMs() - startedMs_; }

CommandResult CommandProcess::Finish(int timeoutMs) {
    CommandResult result;
    if (pid_ <= 0) return result;
    bool ended = false;
    {
        std::unique_lock<std::mutex> hold(mutex_);
        ended = changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return ended_; });
    }
    if (!ended) kill(pid_, SIGKILL);
    // Joined before the descriptors are closed, because Collect still polls and reads them until
    // it returns.
    reader_.join();
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Makes a second Finish return an empty result and leaves the destructor nothing to do.
    pid_ = -1;
    close(out_);
    close(err_);
    std::lock_guard<std::mutex> hold(mutex_);
    // False after a timeout, even if the child managed to exit by itself before the kill; exitCode
    // is -1 when a signal ended it.
    result.exited = ended && WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = outText_;
    result.err = errText_;
    result.elapsedMs = static_cast<int>(endedMs_ - startedMs_);
    return result;
}

CommandResult RunCommand(const std::vector<std::string>& arguments, int timeoutMs) {
    CommandProcess process;
    std::string error;
    if (!process.Start(arguments, &error)) {
        CommandResult failed;
        failed.err = error;
        return failed;
    }
    return process.Finish(timeoutMs);
}

}  // namespace kaltry::command_test

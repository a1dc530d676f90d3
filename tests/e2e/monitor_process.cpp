/*
 * Runs programs as child processes with their output sent to scratch files, and bounds the wait
 * for their end. Start spawns the monitor and polls its error file until enough "listening on"
 * messages appear; Stop or Wait then collects the exit status, and the files stay readable
 * afterwards. A positive pid_ means a child that still has to be reaped. RunMonitorCommand and
 * RunProgram do the whole sequence in one call.
 */
#include "e2e/monitor_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kaltry::e2e {
namespace {

int64_t NowMs() {
    timespec now{};
    // The monotonic clock keeps deadlines unaffected by changes to the wall clock.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that does not exist yet reads as empty text, so Start can poll before the child has
    // created it.
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Pause(int ms) {
    // Only for waits below 1000 ms, because nanosleep rejects a nanosecond field of a full second
    // or more.
    timespec wait{0, ms * 1000000L};
    nanosleep(&wait, nullptr);
}

int Count(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// Forks and runs argv with standard output and error into the files; the
// child dies with this process.
pid_t Spawn(const std::vector<std::string>& words, const std::string& out, const std::string& err) {
    // execv wants writable strings, and argv points into this copy, which must stay unchanged
    // until then. Both are built before the fork so that the child allocates no memory, which is
    // not allowed after forking a threaded process.
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; the changed
        // parent pid reveals that case.
        if (getppid() != parent) _exit(127);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = err.empty() ? open("/dev/null", O_WRONLY) : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) _exit(126);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(127);
    }
    return child;
}

// Waits up to ms for the child; its exit status, or -1 (killed).
int Reap(pid_t pid, int ms) {
    const int64_t deadline = NowMs() + ms;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // A child ended by a signal gives 128 plus its number, so SIGTERM (15) reads as 143.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0) return -1;
        if (NowMs() >= deadline) {
            kill(pid, SIGKILL);
            // Blocks only briefly, since SIGKILL cannot be ignored, and leaves no zombie behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        Pause(5);
    }
}

}  // namespace

std::string ScratchPath(const std::string& name) {
    static std::string folder;
    if (folder.empty()) {
        // mkdtemp writes the final name into this array, so it cannot be a literal. The folder is
        // made once and shared by later calls in the process.
        char pattern[] = "/tmp/kaltry-monitor-XXXXXX";
        const char* made = mkdtemp(pattern);
        folder = made != nullptr ? made : "/tmp";
    }
    return folder + "/" + name;
}

MonitorProcess::~MonitorProcess() {
    if (pid_ > 0) Stop();
}

bool MonitorProcess::Start(const std::vector<std::string>& arguments, int listening, int timeoutMs,
                           std::string* error) {
    // Numbered files keep a later monitor from truncating the output of an earlier one.
    static int serial = 0;
    ++serial;
    outPath_ = ScratchPath("monitor" + std::to_string(serial) + ".out");
    errPath_ = ScratchPath("monitor" + std::to_string(serial) + ".err");
    std::vector<std::string> words = {KALTRY_COMMAND_PROGRAM, "monitor"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_ = Spawn(words, outPath_, errPath_);
    if (pid_ < 0) {
        *error = std::string("cannot start the monitor: ") + std::strerror(errno);
        return false;
    }
    const int64_t deadline = NowMs() + timeoutMs;
    // With listening at 0 the loop is skipped, and a program that could not be executed shows up
    // only as exit status 127 from Wait.
    while (listening > 0 && Count(Errors(), "listening on") < listening) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has already reaped the child, so the pid is dropped; Stop could otherwise
            // signal an unrelated process that reuses it.
            pid_ = -1;
            *error = "the monitor ended before it listened: " + Errors();
            return false;
        }
        // Here pid_ is kept, so Stop or the destructor still ends the monitor.
        if (NowMs() >= deadline) {
            *error = "the monitor did not listen in time: " + Errors();
            return false;
        }
        Pause(5);
    }
    return true;
}

int MonitorProcess::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    // A monitor that has not ended 10 seconds after SIGTERM is killed, and the result is -1.
    const int status = Reap(pid_, 10000);
    pid_ = -1;
    return status;
}

int MonitorProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const int status = Reap(pid_, timeoutMs);
    pid_ = -1;
    return status;
}

std::string MonitorProcess::Output() const { return ReadFile(outPath_); }
std::string MonitorProcess::Errors() const { return ReadFile(errPath_); }

int RunMonitorCommand(const std::vector<std::string>& arguments, std::string* out, std::string* err) {
    MonitorProcess process;
    std::string error;
    if (!process.Start(arguments, 0, 0, &error)) return -1;
    const int status = process.Wait(30000);
    *out = process.Output();
    if (err != nullptr) *err = process.Errors();
    return status;
}

int RunProgram(const std::vector<std::string>& argv, std::string* out) {
    // The file name is fixed, so each call overwrites the last output; it is read back before
    // returning.
    const std::string path = ScratchPath("program.out");
    const pid_t pid = Spawn(argv, path, "");
    if (pid < 0) return -1;
    const int status = Reap(pid, 60000);
    *out = ReadFile(path);
    return status;
}

}  // namespace kaltry::e2e

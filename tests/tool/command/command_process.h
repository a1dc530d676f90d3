// The kaltry command in a process of its own, as a user runs it: its
// standard output and error collected, waited for with a bound, and
// signalled by its pid.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kaltry::command_test {

struct CommandResult {
    bool exited = false;  // false: killed at the bound
    int exitCode = -1;
    std::string out;
    std::string err;
    int elapsedMs = 0;  // from the start to the end of its output
};

class CommandProcess {
public:
    CommandProcess() = default;
    ~CommandProcess();
    CommandProcess(const CommandProcess&) = delete;
    CommandProcess& operator=(const CommandProcess&) = delete;

    // Runs the kaltry program of this build with these arguments.
    bool Start(const std::vector<std::string>& arguments, std::string* error);
    // Waits until standard output or error holds `text`.
    bool WaitForOutput(const std::string& text, int timeoutMs);
    // Waits until standard output holds `text` at least `count` times.
    bool WaitForCount(const std::string& text, int count, int timeoutMs);
    int CountInOutput(const std::string& text) const;
    void Signal(int signal);
    // Waits for the end (SIGKILL at the bound) and reaps the process.
    CommandResult Finish(int timeoutMs);
    int64_t SinceStartMs() const;

private:
    void Collect();

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int64_t startedMs_ = 0;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string outText_;
    std::string errText_;
    bool ended_ = false;
    int64_t endedMs_ = 0;
};

// Runs it to the end.
CommandResult RunCommand(const std::vector<std::string>& arguments, int timeoutMs = 30000);

int64_t MonotonicMs();
const char* CommandProgram();

}  // namespace kaltry::command_test

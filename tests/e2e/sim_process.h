// The controller simulator in a separate process: kaltry-sim on
// pseudo-terminals, started for one test and killed by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kaltry::e2e {

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Runs `kaltry-sim --pty --lines N` with the extra arguments and reads
    // the N pseudo-terminal paths it prints (waiting up to timeoutMs).
    bool Start(int lines, const std::vector<std::string>& arguments, int timeoutMs, std::string* error);
    // Sends the signal to the process (by its pid) and reaps it; bounded:
    // a process that ignores SIGTERM gets SIGKILL.
    void Kill(int signal);
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    const std::vector<std::string>& Paths() const { return paths_; }
    const std::string& Path(size_t line = 0) const { return paths_.at(line); }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::vector<std::string> paths_;
};

// The path of the kaltry-sim program of this build.
const char* SimulatorProgram();

}  // namespace kaltry::e2e

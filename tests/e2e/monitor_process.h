// `kaltry monitor` in a process of its own, as a user runs it: its
// standard output and error in files, started and stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kaltry::e2e {

class MonitorProcess {
public:
    MonitorProcess() = default;
    ~MonitorProcess();
    MonitorProcess(const MonitorProcess&) = delete;
    MonitorProcess& operator=(const MonitorProcess&) = delete;

    // Runs `kaltry monitor` with the arguments; when `listening` is given,
    // waits (up to timeoutMs) until its standard error says it listens on
    // that many devices.
    bool Start(const std::vector<std::string>& arguments, int listening, int timeoutMs, std::string* error);
    // SIGTERM, then waits (bounded; SIGKILL after it) for the exit. Its status.
    int Stop();
    // Runs to its end (bounded): the exit status, or -1 when it had to be killed.
    int Wait(int timeoutMs);
    std::string Output() const;
    std::string Errors() const;

private:
    pid_t pid_ = -1;
    std::string outPath_;
    std::string errPath_;
};

// Runs `kaltry monitor ARGS` to its end; its standard output in *out.
int RunMonitorCommand(const std::vector<std::string>& arguments, std::string* out, std::string* err = nullptr);

// A path in a fresh folder of this test run.
std::string ScratchPath(const std::string& name);

// Runs a program (argv[0] its path) to its end; its standard output.
int RunProgram(const std::vector<std::string>& argv, std::string* out);

}  // namespace kaltry::e2e

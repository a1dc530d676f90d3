// The controller simulator on a thread of this process, on pseudo-
// terminals it creates (RunSimulator), for the demo.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/runner/run.h"

namespace kaltry::tool {

class EmbeddedSimulator {
public:
    EmbeddedSimulator() = default;
    ~EmbeddedSimulator();
    EmbeddedSimulator(const EmbeddedSimulator&) = delete;
    EmbeddedSimulator& operator=(const EmbeddedSimulator&) = delete;

    // Starts `lines` pseudo-terminals with that line configuration and waits
    // (up to timeoutMs) until they are ready. False with a message.
    bool Start(const kaltry::sim::LineConfig& line, int lines, std::FILE* log, int timeoutMs, std::string* error);
    // Stops the simulator and waits for its thread.
    void Stop();
    const std::vector<std::string>& Paths() const { return paths_; }

private:
    static void OnReady(void* context, const std::vector<std::string>& paths);

    kaltry::sim::RunOptions options_;
    std::thread thread_;
    int stopPipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable ready_;
    bool isReady_ = false;
    bool finished_ = false;
    int result_ = 0;
    std::vector<std::string> paths_;
};

}  // namespace kaltry::tool

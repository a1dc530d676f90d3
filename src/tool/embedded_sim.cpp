/*
 * Runs the simulator's blocking loop on a thread of its own and lets the caller wait until the
 * pseudo-terminals exist. Start launches the thread and sleeps on a condition variable until
 * OnReady delivers the paths, the loop ends early or the time runs out. Stop wakes the loop
 * through a pipe, joins the thread and closes the pipe.
 */
#include "tool/embedded_sim.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace kaltry::tool {

EmbeddedSimulator::~EmbeddedSimulator() { Stop(); }

void EmbeddedSimulator::OnReady(void* context, const std::vector<std::string>& paths) {
    EmbeddedSimulator* simulator = static_cast<EmbeddedSimulator*>(context);
    {
        std::lock_guard<std::mutex> hold(simulator->mutex_);
        simulator->paths_ = paths;
        simulator->isReady_ = true;
        simulator->ready_.notify_all();
    }
}

bool EmbeddedSimulator::Start(const kaltry::sim::LineConfig& line, int lines, std::FILE* log, int timeoutMs,
                              std::string* error) {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        *error = "cannot start the simulator: no pipe for stopping it";
        return false;
    }
    options_ = kaltry::sim::RunOptions();
    options_.line = line;
    options_.ptyCount = lines;
    options_.log = log;
    options_.pathsOut = nullptr;
    options_.stopFd = stopPipe_[0];
    options_.handleSignals = false;
    options_.onReady = &EmbeddedSimulator::OnReady;
    // The options are a member because the thread reads them after Start has returned.
    options_.readyContext = this;
    thread_ = std::thread([this] {
        int result = kaltry::sim::RunSimulator(options_);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            result_ = result;
            finished_ = true;
            ready_.notify_all();
        }
    });
    std::unique_lock<std::mutex> hold(mutex_);
    // A loop that ends early also wakes this wait, so a failed start is reported without sitting
    // out the full time.
    ready_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return isReady_ || finished_; });
    if (isReady_) return true;
    *error = finished_ ? "the simulator could not start its pseudo-terminals (exit " + std::to_string(result_) + ")"
                       : "the simulator did not become ready in time";
    // Stop joins the thread, which takes this mutex to store its result; keeping it locked here
    // would deadlock.
    hold.unlock();
    Stop();
    return false;
}

void EmbeddedSimulator::Stop() {
    if (thread_.joinable()) {
        char stop = 1;
        ssize_t ignored = ::write(stopPipe_[1], &stop, 1);
        (void)ignored;
        thread_.join();
    }
    for (int& fd : stopPipe_) {
        if (fd >= 0) ::close(fd);
        // Marking the ends closed lets Stop run again from the destructor without closing them
        // twice.
        fd = -1;
    }
}

}  // namespace kaltry::tool

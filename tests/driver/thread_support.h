// Helpers for driver tests that need threads: every wait is bounded and
// fails the test instead of hanging it.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kaltry {
namespace test {

// Whether a thread of this process is asleep in a futex wait: the state in
// its stat file and the system call it is in (futex, or its 64-bit time
// variant) as /proc shows them.
inline bool BlockedInFutex(long tid) {
    std::string base = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return false;
    std::ifstream syscallFile(base + "/syscall");
    long number = -1;
    syscallFile >> number;
    return number == 240 || number == 422;
}

inline long ThisThreadId() { return syscall(SYS_gettid); }

// Polls condition until it holds or limit has passed (wall time, so that a
// loaded machine only makes the test slower); returns whether it held.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A thread whose body may block in the driver. Finished() tells whether it
// ended; a thread that did not end by the time the test gives up is left
// detached, so that the failure is reported instead of the test hanging.
class BoundedThread {
public:
    explicit BoundedThread(std::function<void()> body) : state_(std::make_shared<State>()) {
        std::shared_ptr<State> state = state_;
        thread_ = std::thread([state, body] {
            state->tid = ThisThreadId();
            body();
            state->done = true;
        });
    }
    ~BoundedThread() {
        if (!thread_.joinable()) return;
        if (Join()) return;
        thread_.detach();
    }
    // Waits up to limit for the thread to end; true when it ended (joined).
    bool Join(std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
        if (!thread_.joinable()) return state_->done;
        if (!WaitUntil([this] { return state_->done.load(); }, limit)) return false;
        thread_.join();
        return true;
    }
    bool Finished() const { return state_->done; }
    // Whether it is asleep on a lock (it started and has not finished).
    bool Blocked() const { return state_->tid != 0 && !state_->done && BlockedInFutex(state_->tid); }
    bool Started() const { return state_->tid != 0; }

private:
    struct State {
        std::atomic<long> tid{0};
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace test
}  // namespace kaltry

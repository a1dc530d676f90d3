// SIGINT and SIGTERM through a pipe: the handler writes a byte, a watcher
// thread reads it and calls the command's routine.
#include "tool/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kaltry::tool {
namespace {

// At file scope because a signal handler is given no context; hence one active StopSignals at a
// time.
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    char c = 1;
    // write may be called in a signal handler. The pipe does not block: when it is full the byte
    // is dropped, and the bytes already waiting wake the watcher anyway.
    ssize_t ignored = ::write(signalPipe[1], &c, 1);
    (void)ignored;
}

}  // namespace

struct StopSignals::State {
    std::function<void()> onStop;
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
    int quitPipe[2] = {-1, -1};  // ends the watcher
    std::thread watcher;
    std::atomic<bool> stopped{false};
    bool active = false;
};

StopSignals::StopSignals(std::function<void()> onStop) : state_(new State()) {
    State& state = *state_;
    state.onStop = std::move(onStop);
    // When either pipe cannot be made, active stays false: the signal actions are left as they
    // were and the destructor has nothing to undo.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (::pipe2(state.quitPipe, O_CLOEXEC) != 0) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        return;
    }
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &state.previousInt);
    sigaction(SIGTERM, &action, &state.previousTerm);
    state.active = true;
    // The thread uses the State, which stays alive until the destructor has joined it.
    State* shared = &state;
    state.watcher = std::thread([shared] {
        pollfd watched[2] = {{signalPipe[0], POLLIN, 0}, {shared->quitPipe[0], POLLIN, 0}};
        for (;;) {
            if (::poll(watched, 2, -1) < 0) continue;
            // Looked at before the signal pipe, so a signal that arrives together with the end no
            // longer calls onStop.
            if (watched[1].revents != 0) return;
            if (watched[0].revents != 0) {
                char drain[16];
                // Empties the pipe until the non-blocking read finds nothing; several signals in a
                // row become one wake-up.
                while (::read(signalPipe[0], drain, sizeof drain) > 0) {
                }
                // exchange lets onStop run once however often Ctrl-C is pressed, and Stopped() is
                // already true while it runs.
                if (!shared->stopped.exchange(true) && shared->onStop) shared->onStop();
            }
        }
    });
}

StopSignals::~StopSignals() {
    State& state = *state_;
    if (!state.active) return;
    // The old actions come back first, so that later signals do not write to a pipe being closed;
    // the watcher is joined before its descriptors go.
    sigaction(SIGINT, &state.previousInt, nullptr);
    sigaction(SIGTERM, &state.previousTerm, nullptr);
    char c = 1;
    ssize_t ignored = ::write(state.quitPipe[1], &c, 1);
    (void)ignored;
    state.watcher.join();
    ::close(state.quitPipe[0]);
    ::close(state.quitPipe[1]);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

bool StopSignals::Stopped() const { return state_->stopped.load(); }

}  // namespace kaltry::tool

// Ctrl-C, Ctrl-Break and the console closing, through a console control
// handler. Windows runs the handler on a thread of its own, which calls the
// command's routine; the handler returns once it has, and the command ends
// itself.
#include "tool/stop_signals.h"

#include <windows.h>

#include <atomic>

namespace kaltry::tool {
namespace {

// The live StopSignals' routine and flag (one at a time).
std::function<void()>* currentStop = nullptr;
std::atomic<bool>* currentStopped = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (currentStopped != nullptr && !currentStopped->exchange(true) && currentStop != nullptr && *currentStop) {
        (*currentStop)();
    }
    return TRUE;
}

}  // namespace

struct StopSignals::State {
    std::function<void()> onStop;
    std::atomic<bool> stopped{false};
    bool active = false;
};

StopSignals::StopSignals(std::function<void()> onStop) : state_(new State()) {
    state_->onStop = std::move(onStop);
    currentStop = &state_->onStop;
    currentStopped = &state_->stopped;
    state_->active = SetConsoleCtrlHandler(&OnConsoleEvent, TRUE) != 0;
}

StopSignals::~StopSignals() {
    if (state_->active) SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    currentStop = nullptr;
    currentStopped = nullptr;
}

bool StopSignals::Stopped() const { return state_->stopped.load(); }

}  // namespace kaltry::tool

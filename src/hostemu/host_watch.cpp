#include "hostemu/host_watch.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace hostemu {
namespace {

// The watcher is copied out under the lock and run without it, so that it
// may itself make host calls, wait, or run on several threads at once.
std::mutex watchMutex;
std::shared_ptr<HostCallWatcher> watcher;
std::atomic<int64_t> deleteDelayMicros{0};
std::atomic<bool> removalWaits{false};
std::atomic<int> removalGaveUp{0};

}  // namespace

void WatchHostCalls(HostCallWatcher replacement) {
    std::lock_guard<std::mutex> hold(watchMutex);
    watcher = replacement ? std::make_shared<HostCallWatcher>(std::move(replacement)) : nullptr;
}

void NoteWatchedCall(const WatchedHostCall& call) {
    std::shared_ptr<HostCallWatcher> current;
    {
        std::lock_guard<std::mutex> hold(watchMutex);
        current = watcher;
    }
    if (current) (*current)(call);
}

void SetDeleteTimerDelay(std::chrono::microseconds delay) { deleteDelayMicros = delay.count(); }

void DelayDeleteTimer() {
    int64_t micros = deleteDelayMicros.load();
    if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

void SetReceiverRemovalWaits(bool waits) { removalWaits = waits; }
bool ReceiverRemovalWaits() { return removalWaits.load(); }
int ReceiverRemovalGaveUp() { return removalGaveUp.load(); }
void NoteReceiverRemovalGaveUp() { ++removalGaveUp; }

void ResetHostWatch() {
    WatchHostCalls(nullptr);
    deleteDelayMicros = 0;
    removalWaits = false;
    removalGaveUp = 0;
}

}  // namespace hostemu

// The reader of the tty channels: one thread that waits on every open line
// at once (epoll), so that characters arriving on several lines together are
// taken in one wake, and each line still tells its own receiver.
//
// A line is watched from WatchLine to UnwatchLine. While it is watched, the
// reader calls its `ready` routine on the reader thread each time the
// device has characters or has failed: `events` holds the epoll events
// (EPOLLIN, EPOLLHUP, EPOLLERR), or 0 when waiting itself failed (then
// `cause` says why). The routine takes what it needs with one read().
// Readiness is level-triggered: characters left behind make the line
// ready again at the next wait, after the other lines have had their turn.
//
// The routines of one line never run at once; lines do not wait for each
// other's locks, only for the reader thread. UnwatchLine returns once a
// `ready` of that line that was running has returned, and none starts
// afterwards (called from that line's own `ready`, it returns at once), so
// the line's record may be reused after it.
//
// The thread starts with the first watched line and ends when the last one
// is unwatched (unless that happens on the reader thread itself; it then
// waits for the next line or for the process's end).
#pragma once

#include <cstdint>
#include <mutex>

namespace hostemu {

constexpr int kTtyWatchLimit = 64;  // lines watched at once

struct TtyWatch {
    int fd;
    void* owner;
    void (*ready)(void* owner, uint32_t events, const char* cause);
    // Guards the fields below and is held while `ready` runs.
    std::mutex serving;
    bool watched;
    uint32_t generation;  // moves on at each watch and unwatch; stale events name an older one
    int pollFd;           // the reader's epoll set it was added to
};

// Starts watching `watch` (fd, owner and ready set by the caller). Returns
// 0, or the errno value when the reader thread or the watch cannot be made
// (EMFILE with kTtyWatchLimit lines watched already).
int WatchLine(TtyWatch* watch);
void UnwatchLine(TtyWatch* watch);

// Times the reader thread woke from a wait with lines to serve.
int TtyReaderWakeCount();

}  // namespace hostemu

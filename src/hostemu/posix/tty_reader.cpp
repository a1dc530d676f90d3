#include "hostemu/posix/tty_reader.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "hostemu/posix/thread_priority.h"

namespace hostemu {
namespace {

constexpr uint64_t kStopTag = 0;  // the stop event's tag: no watch lives at address 0

// The reader thread and the lines it watches. Every field is guarded by
// `control`, which is never held while a line's `serving` is taken (nor
// the other way round), so a `ready` routine may watch or unwatch lines.
struct Reader {
    std::mutex control;
    std::thread thread;
    std::thread::id threadId;
    bool running = false;
    bool ended = false;  // the thread has returned on its own (waiting failed)
    int pollFd = -1;
    int stopFd = -1;
    TtyWatch* lines[kTtyWatchLimit] = {};
    int count = 0;

    // Ends the thread at exit if the last line was never unwatched.
    ~Reader() {
        std::lock_guard<std::mutex> hold(control);
        if (!running) return;
        uint64_t one = 1;
        ssize_t ignored = ::write(stopFd, &one, sizeof one);
        (void)ignored;
        if (threadId == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
};

Reader& Shared() {
    static Reader reader;
    return reader;
}

std::atomic<int> wakes{0};
thread_local TtyWatch* servingNow = nullptr;  // the line whose `ready` runs on this thread

uint64_t TagOf(TtyWatch* watch, uint32_t generation) {
    return static_cast<uint64_t>(generation) << 32 | static_cast<uint32_t>(reinterpret_cast<uintptr_t>(watch));
}

TtyWatch* WatchOf(uint64_t tag) {
    return reinterpret_cast<TtyWatch*>(static_cast<uintptr_t>(static_cast<uint32_t>(tag)));
}

// Runs a line's routine if the event still names its current watch.
void Serve(TtyWatch* watch, uint32_t generation, uint32_t events, const char* cause) {
    std::lock_guard<std::mutex> hold(watch->serving);
    if (!watch->watched || watch->generation != generation) return;
    servingNow = watch;
    watch->ready(watch->owner, events, cause);
    servingNow = nullptr;
}

// Waiting itself failed: every watched line is told, and the thread ends.
void FailEveryLine(Reader& reader, const char* cause) {
    TtyWatch* lines[kTtyWatchLimit];
    int count = 0;
    {
        std::lock_guard<std::mutex> hold(reader.control);
        count = reader.count;
        std::memcpy(lines, reader.lines, sizeof(TtyWatch*) * static_cast<size_t>(count));
    }
    for (int i = 0; i < count; ++i) {
        uint32_t generation = 0;
        {
            std::lock_guard<std::mutex> hold(lines[i]->serving);
            generation = lines[i]->generation;
        }
        Serve(lines[i], generation, 0, cause);
    }
    std::lock_guard<std::mutex> hold(reader.control);
    reader.ended = true;
}

void ReaderLoop(int pollFd) {
    ApplyHostThreadPriority();
    epoll_event events[kTtyWatchLimit + 1];
    for (;;) {
        int ready = ::epoll_wait(pollFd, events, kTtyWatchLimit + 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            char cause[160];
            std::snprintf(cause, sizeof cause, "waiting for characters failed: %s", std::strerror(errno));
            FailEveryLine(Shared(), cause);
            return;
        }
        wakes.fetch_add(1, std::memory_order_relaxed);
        for (int i = 0; i < ready; ++i) {
            uint64_t tag = events[i].data.u64;
            if (tag == kStopTag) return;
            Serve(WatchOf(tag), static_cast<uint32_t>(tag >> 32), events[i].events, nullptr);
        }
    }
}

void CloseQuietly(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

// Control held. Joins a thread that ended on its own and starts one if
// none runs; 0 or the errno value.
int EnsureThread(Reader& reader) {
    if (reader.running && !reader.ended) return 0;
    if (reader.running) {
        reader.thread.join();
        CloseQuietly(&reader.pollFd);
        CloseQuietly(&reader.stopFd);
        reader.running = false;
    }
    int pollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (pollFd < 0) return errno;
    int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        int error = errno;
        ::close(pollFd);
        return error;
    }
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.u64 = kStopTag;
    if (::epoll_ctl(pollFd, EPOLL_CTL_ADD, stopFd, &stop) != 0) {
        int error = errno;
        ::close(stopFd);
        ::close(pollFd);
        return error;
    }
    try {
        reader.thread = std::thread(&ReaderLoop, pollFd);
    } catch (const std::system_error&) {
        ::close(stopFd);
        ::close(pollFd);
        return EAGAIN;
    }
    // Named here, so that it carries its name once the first watch returns.
    pthread_setname_np(reader.thread.native_handle(), "kaltry-tty");
    reader.threadId = reader.thread.get_id();
    reader.pollFd = pollFd;
    reader.stopFd = stopFd;
    reader.running = true;
    reader.ended = false;
    return 0;
}

// Takes the line off the list; with none left, ends the thread unless this
// is it.
void Forget(Reader& reader, TtyWatch* watch) {
    std::thread ending;
    int pollFd = -1, stopFd = -1;
    {
        std::lock_guard<std::mutex> hold(reader.control);
        for (int i = 0; i < reader.count; ++i) {
            if (reader.lines[i] == watch) {
                reader.lines[i] = reader.lines[--reader.count];
                break;
            }
        }
        if (reader.count > 0 || !reader.running || std::this_thread::get_id() == reader.threadId) return;
        ending = std::move(reader.thread);
        pollFd = reader.pollFd;
        stopFd = reader.stopFd;
        reader.pollFd = reader.stopFd = -1;
        reader.running = false;
        reader.threadId = std::thread::id();
        uint64_t one = 1;
        ssize_t ignored = ::write(stopFd, &one, sizeof one);
        (void)ignored;
    }
    ending.join();
    CloseQuietly(&pollFd);
    CloseQuietly(&stopFd);
}

}  // namespace

int WatchLine(TtyWatch* watch) {
    Reader& reader = Shared();
    int pollFd = -1;
    {
        std::lock_guard<std::mutex> hold(reader.control);
        if (reader.count >= kTtyWatchLimit) return EMFILE;
        int error = EnsureThread(reader);
        if (error != 0) return error;
        reader.lines[reader.count++] = watch;
        pollFd = reader.pollFd;
    }
    int error = 0;
    {
        std::lock_guard<std::mutex> hold(watch->serving);
        ++watch->generation;
        watch->watched = true;
        watch->pollFd = pollFd;
        epoll_event wanted{};
        wanted.events = EPOLLIN;
        wanted.data.u64 = TagOf(watch, watch->generation);
        if (::epoll_ctl(pollFd, EPOLL_CTL_ADD, watch->fd, &wanted) != 0) {
            error = errno;
            watch->watched = false;
            ++watch->generation;
        }
    }
    if (error != 0) Forget(reader, watch);
    return error;
}

void UnwatchLine(TtyWatch* watch) {
    {
        // From the line's own routine the lock is held already.
        std::unique_lock<std::mutex> hold(watch->serving, std::defer_lock);
        if (servingNow != watch) hold.lock();
        if (!watch->watched) return;
        watch->watched = false;
        ++watch->generation;
        ::epoll_ctl(watch->pollFd, EPOLL_CTL_DEL, watch->fd, nullptr);
    }
    Forget(Shared(), watch);
}

int TtyReaderWakeCount() { return wakes.load(std::memory_order_relaxed); }

}  // namespace hostemu

/*
 * Times single characters through a pseudo-terminal, with the calling thread as writer and a
 * second thread as reader. The two work in lockstep: the writer stamps and writes, the reader
 * takes the character and stores the elapsed time, and only then may the next write follow. The
 * stamp and the count of characters taken are atomics shared by both. The descriptors are closed
 * only after the reader has been joined, since it uses them until it ends.
 */
#include "bench/realtime/pty_floor.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>

#include "bench/realtime/figures.h"
#include "hostemu/posix/thread_priority.h"

namespace kaltry::bench {
namespace {

bool MakeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    // Raw mode hands over each character at once; in line mode the lone "x" would be held back
    // until a newline came.
    cfmakeraw(&settings);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

bool MeasurePtyFloor(int samples, double spacingMs, std::vector<double>* microseconds, std::string* error) {
    pthread_setname_np(pthread_self(), "bench-floor");
    hostemu::ApplyHostThreadPriority();
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        *error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) close(master);
        return false;
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0 || !MakeRaw(slave) || !MakeRaw(master)) {
        *error = std::string("cannot open the pseudo-terminal's slave: ") + std::strerror(errno);
        if (slave >= 0) close(slave);
        close(master);
        return false;
    }
    // The writer stamps before each write and waits for the reader to have
    // taken the character before writing the next.
    std::atomic<int64_t> written{0};
    // Characters read so far: sample i is complete once this exceeds i.
    std::atomic<int> taken{0};
    microseconds->assign(static_cast<size_t>(samples), 0.0);
    // The reader waits in epoll, as the tty reader does.
    int waiting = epoll_create1(EPOLL_CLOEXEC);
    epoll_event readable{};
    readable.events = EPOLLIN;
    if (waiting < 0 || epoll_ctl(waiting, EPOLL_CTL_ADD, slave, &readable) != 0) {
        *error = std::string("cannot wait on the pseudo-terminal: ") + std::strerror(errno);
        if (waiting >= 0) close(waiting);
        close(slave);
        close(master);
        return false;
    }
    std::thread reader([&] {
        pthread_setname_np(pthread_self(), "bench-floor");
        hostemu::ApplyHostThreadPriority();
        for (int i = 0; i < samples;) {
            epoll_event event{};
            // The timeout lets the reader end by itself when characters stop coming, so the join
            // below cannot wait for ever.
            if (epoll_wait(waiting, &event, 1, 2000) <= 0) break;
            char c;
            // A read that yields nothing leaves i unchanged, so the same sample is tried again.
            if (read(slave, &c, 1) != 1) continue;
            int64_t now = MonotonicNs();
            (*microseconds)[static_cast<size_t>(i)] = static_cast<double>(now - written.load()) / 1000.0;
            // Raised only after the sample is stored, because it frees the writer to overwrite the
            // stamp.
            taken.store(++i);
        }
    });
    bool ok = true;
    for (int i = 0; i < samples && ok; ++i) {
        if (i > 0 && spacingMs > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(spacingMs));
        written.store(MonotonicNs());
        ok = write(master, "x", 1) == 1;
        int64_t bound = MonotonicNs() + 2000000000;
        while (ok && taken.load() <= i) {
            if (MonotonicNs() > bound) ok = false;
            // This polling delays only the next write, not the measured time, which the reader has
            // already fixed.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // After a failed write the reader is still waiting, so this can take up to its 2 s timeout.
    reader.join();
    close(waiting);
    close(slave);
    close(master);
    if (!ok) *error = "the pseudo-terminal did not pass a character on within 2 s";
    return ok;
}

}  // namespace kaltry::bench

// flock on a descriptor of our own, and TIOCEXCL on the terminal.
#include "tool/line_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kaltry::tool {

// fd is -1 while nothing is held. exclusive records that this object set TIOCEXCL, so Release
// undoes the mode only then.
struct LineLock::State {
    int fd = -1;
    bool exclusive = false;
};

LineLock::LineLock() : state_(new State()) {}

LineLock::~LineLock() { Release(); }

LineLock::Outcome LineLock::Take(const std::string& device, std::string* error) {
    Release();
    // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the line from becoming
    // the controlling terminal, and O_CLOEXEC keeps a started program from inheriting the
    // descriptor and the lock with it.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int cause = errno;
        if (cause == EBUSY) {
            *error = device + " is busy: another program holds it exclusively; close that program first";
            return Outcome::kBusy;
        }
        *error = device + ": " + std::strerror(cause);
        return Outcome::kFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may change errno.
        int cause = errno;
        ::close(fd);
        if (cause == EWOULDBLOCK) {
            *error = device + " is busy: another kaltry (or another program) is using it; wait for it to end";
            return Outcome::kBusy;
        }
        *error = device + ": cannot lock it: " + std::strerror(cause);
        return Outcome::kFailed;
    }
    state_->fd = fd;
    return Outcome::kTaken;
}

void LineLock::MakeExclusive() {
    // After TIOCEXCL further ordinary opens of the device fail with EBUSY, so another open this
    // process needs must come before this call.
    if (state_->fd >= 0 && ::ioctl(state_->fd, TIOCEXCL) == 0) state_->exclusive = true;
}

void LineLock::Release() {
    if (state_->fd < 0) return;
    // Needs the descriptor, so it comes before close, which also drops the flock.
    if (state_->exclusive) ::ioctl(state_->fd, TIOCNXCL);
    state_->exclusive = false;
    ::close(state_->fd);
    state_->fd = -1;
}

}  // namespace kaltry::tool

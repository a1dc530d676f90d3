/*
 * Chooses how the direction of an RS-485 line is switched, and does the switching around each
 * frame. SetUpRs485 tries the device's own mode, then RTS, as far as the asked setting allows, and
 * leaves its choice in *drive. The caller passes that choice to BeginTransmit before a write and
 * to EndTransmit after it; both do nothing unless the host drives RTS.
 */
#include "hostemu/posix/rs485.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace hostemu {
namespace {

int KernelRs485(int fd) {
#if defined(__linux__) && defined(TIOCSRS485)
    serial_rs485 mode{};
    // The current mode is read first so that its other fields, such as the delays around a frame,
    // are written back unchanged.
    if (::ioctl(fd, TIOCGRS485, &mode) != 0) return errno;
    mode.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    mode.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX);
    if (::ioctl(fd, TIOCSRS485, &mode) != 0) return errno;
    return 0;
#else
    (void)fd;
    return ENOTTY;
#endif
}

int Rts(int fd, bool on) {
    // TIOCMBIS and TIOCMBIC change only the bits given, so DTR keeps its state.
    int bits = TIOCM_RTS;
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : errno;
}

int Drain(int fd) {
    for (;;) {
        if (::tcdrain(fd) == 0) return 0;
        // A signal can interrupt the wait while characters are still going out; returning then
        // would let RTS fall in mid-frame.
        if (errno != EINTR) return errno;
    }
}

const LineControlCalls systemCalls = {&KernelRs485, &Rts, &Drain};

}  // namespace

const LineControlCalls& SystemLineControl() { return systemCalls; }

int SetUpRs485(const LineControlCalls& calls, int fd, LineRs485 asked, Rs485Drive* drive, char* diagnosis, int room) {
    *drive = Rs485Drive::kNone;
    if (asked == LineRs485::kOff) return 0;
    int kernel = 0;
    if (asked == LineRs485::kAuto || asked == LineRs485::kKernel) {
        kernel = calls.setKernelRs485(fd);
        if (kernel == 0) {
            *drive = Rs485Drive::kKernel;
            return 0;
        }
        if (asked == LineRs485::kKernel) {
            std::snprintf(diagnosis, static_cast<size_t>(room),
                          "RS-485: the device has no RS-485 mode of its own (%s); give --rs485 rts for a converter "
                          "switched by RTS, or --rs485 off for one with automatic direction control",
                          std::strerror(kernel));
            return kRs485Unavailable;
        }
    }
    // This call is also the test of whether the host can drive RTS at all.
    int rts = calls.setRts(fd, false);
    if (rts == 0) {
        *drive = Rs485Drive::kHostRts;
        return 0;
    }
    if (asked == LineRs485::kRts) {
        std::snprintf(diagnosis, static_cast<size_t>(room),
                      "RS-485: the host cannot drive the device's RTS line (%s); give --rs485 off for a converter "
                      "with automatic direction control, or --rs485 kernel",
                      std::strerror(rts));
    } else {
        // With kAuto both attempts have failed by now, so kernel and rts each hold an errno value
        // to print.
        std::snprintf(diagnosis, static_cast<size_t>(room),
                      "RS-485: neither mode works here: no RS-485 mode of its own (%s), no RTS line to drive (%s); "
                      "for a converter with automatic direction control give --rs485 off",
                      std::strerror(kernel), std::strerror(rts));
    }
    return kRs485Unavailable;
}

int BeginTransmit(const LineControlCalls& calls, int fd, Rs485Drive drive) {
    return drive == Rs485Drive::kHostRts ? calls.setRts(fd, true) : 0;
}

int EndTransmit(const LineControlCalls& calls, int fd, Rs485Drive drive) {
    if (drive != Rs485Drive::kHostRts) return 0;
    int drained = calls.drain(fd);
    // RTS may fall only after the drain, or the end of the frame is cut off. It is dropped even
    // when the drain failed, because a transmitter left on would hold the bus against the other
    // stations.
    int dropped = calls.setRts(fd, false);
    // The drain's error comes first; the one from dropping RTS is returned only when the drain
    // succeeded.
    return drained != 0 ? drained : dropped;
}

const char* Rs485DriveText(Rs485Drive drive) {
    switch (drive) {
        case Rs485Drive::kNone: return "no RS-485 direction control";
        case Rs485Drive::kKernel: return "RS-485 by the device's own mode";
        case Rs485Drive::kHostRts: return "RS-485 by RTS, raised by the host around each frame";
    }
    return "";
}

}  // namespace hostemu

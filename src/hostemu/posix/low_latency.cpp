/*
 * Reads the driver's serial settings, adds the low-latency flag and writes them back, and tells
 * from the step that ended the attempt which result to give.
 */
#include "hostemu/posix/low_latency.h"

#include <sys/ioctl.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace hostemu {

LowLatency TrySetLowLatency(int fd) {
#if defined(__linux__) && defined(ASYNC_LOW_LATENCY)
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return LowLatency::kUnsupported;
    if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return LowLatency::kAlreadySet;
    // The flag is added to the settings just read, so the write hands the other fields back as
    // they were.
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &serial) != 0) return LowLatency::kRefused;
    return LowLatency::kSet;
#else
    (void)fd;
    return LowLatency::kUnsupported;
#endif
}

const char* LowLatencyText(LowLatency result) {
    switch (result) {
        case LowLatency::kSet: return "low-latency mode set";
        case LowLatency::kAlreadySet: return "low-latency mode already set";
        case LowLatency::kUnsupported: return "no low-latency mode on this device";
        case LowLatency::kRefused: return "the device refused low-latency mode";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}

}  // namespace hostemu

// The direction control of an RS-485 line on a POSIX terminal: the
// device's own RS-485 mode (TIOCSRS485: the UART or the adapter switches
// its transmitter on for each frame), or RTS raised by the host before a
// frame and dropped once the frame has left the UART, for converters that
// switch on RTS. The system calls go through a record of routines, so that
// the choice and the order of the calls can be checked without a device.
#pragma once

#include "hostemu/line_settings.h"

namespace hostemu {

enum class Rs485Drive : uint8_t { kNone, kKernel, kHostRts };

struct LineControlCalls {
    int (*setKernelRs485)(int fd);   // the device's RS-485 mode, RTS on while sending: 0 or errno
    int (*setRts)(int fd, bool on);  // 0 or errno
    int (*drain)(int fd);            // returns once the output has left the UART: 0 or errno
};

// The calls of this system (ioctl, tcdrain).
const LineControlCalls& SystemLineControl();

// Sets up the control `asked` for: kOff leaves the line alone; kKernel
// needs the device's mode; kRts needs an RTS line the host can drive (left
// low, receiving); kAuto takes the device's mode and else RTS. Returns 0
// with *drive, or kRs485Unavailable with a diagnosis that says what failed
// and what to do.
int SetUpRs485(const LineControlCalls& calls, int fd, LineRs485 asked, Rs485Drive* drive, char* diagnosis, int room);

// Around each frame when the host drives RTS: before the write, and after
// it (waits for the last character to leave, then drops RTS).
int BeginTransmit(const LineControlCalls& calls, int fd, Rs485Drive drive);
int EndTransmit(const LineControlCalls& calls, int fd, Rs485Drive drive);

const char* Rs485DriveText(Rs485Drive drive);

}  // namespace hostemu

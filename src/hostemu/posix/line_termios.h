// The line settings of a channel (hostemu/line_settings.h, shared
// with the Windows host) applied to a POSIX terminal.
#pragma once

#include "hostemu/line_settings.h"

namespace hostemu {

// Raw mode (no echo, no line editing, no translation of CR or NL, no
// software flow control, modem lines ignored), the baud rate, data bits,
// parity (mark and space as stick parity) and stop bits, and RTS/CTS flow
// control when asked for. Returns 0, or the errno value with *step naming
// what failed: the setting the device refused ("the device refuses 7 data
// bits"), found by reading the settings back, since a terminal may keep
// some of them and still report success (then the value is EINVAL). A
// pseudo-terminal keeps 8 data bits without parity whatever is asked: it is
// not refused, and *step names what it kept instead ("" when nothing).
int ApplyLineSettings(int fd, const LineSettings& settings, const char** step);

}  // namespace hostemu

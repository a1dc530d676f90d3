// The line settings of a channel (hostemu/line_settings.h, shared
// with the Windows host) applied to a POSIX terminal.
#pragma once

#include "hostemu/line_settings.h"

namespace hostemu {

// Raw mode (no echo, no line editing, no translation of CR or NL, no
// software flow control, modem lines ignored), the baud rate, data bits,
// parity (mark and space as stick parity) and stop bits, and RTS/CTS
// flow control when asked for. Returns 0, or the errno value with *step naming what failed.
int ApplyLineSettings(int fd, const LineSettings& settings, const char** step);

}  // namespace hostemu

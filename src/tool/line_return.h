// A lost line (the adapter unplugged, the other end of a pseudo-terminal
// gone): the port is closed at once, so that a USB adapter's device number
// is given back, and the line is opened again when the system says a device
// came (tool/line_finder.h), with a try every kFallbackTryMs in case an
// event was missed. --usb SERIAL finds its adapter again under whatever
// device it comes back as. The outage is logged on standard error, with
// its length once the line is back. For scan, and for any command that
// polls a line for long.
#pragma once

#include "tool/connection.h"

namespace kaltry::tool {

constexpr int kFallbackTryMs = 8000;

// True once the line is open again with its stations registered; false
// when stopped (Ctrl-C) first.
bool AwaitLineReturn(Connection& connection);

}  // namespace kaltry::tool

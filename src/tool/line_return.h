// A lost line (the adapter unplugged, the other end of a pseudo-terminal
// gone): the port is closed at once, so that a USB adapter's device number
// is given back, and the line is opened again when the system says a device
// came (tool/line_finder.h), with a try every kFallbackTryMs in case an
// event was missed. --usb SERIAL finds its adapter again under whatever
// device it comes back as. The outage is logged on standard error, with
// its length once the line is back. For scan, for the monitor's tapped
// devices, and for any command that listens to or polls a line for long.
#pragma once

#include <cstdint>
#include <string>

#include "tool/connection.h"
#include "tool/line_finder.h"

namespace kaltry::tool {

constexpr int kFallbackTryMs = 8000;

// The name a lost line can be opened by now: the --usb adapter's (`usb`
// not empty) wherever it is, else `port` when something of that name is
// there. False when neither is there yet.
bool LineNameNow(const std::string& port, const std::string& usb, std::string* name);

// When to try opening a lost line again: at once, then on each device
// event (not more than two tries a second: a busy folder such as /tmp
// changes often), and every kFallbackTryMs whatever happens.
struct ReturnWatch {
    LineWatch watch;
    std::string how;  // what is watched, for the log
    uint32_t lastTryMs = 0;
    bool tried = false;
    bool changed = false;  // an event came since the last try
};

// Starts watching for `port` (a --usb adapter's last name, or the line's).
void StartReturnWatch(ReturnWatch& watch, const std::string& port);
// True when a try is due now (it is then counted as made); otherwise
// waits up to waitMs for an event and returns false.
bool ReturnTryDue(ReturnWatch& watch, int waitMs);

// True once the line is open again with its stations registered; false
// when stopped (Ctrl-C) first.
bool AwaitLineReturn(Connection& connection);

}  // namespace kaltry::tool

// The monitor's table: a row per station (commands, answers, time-outs,
// retransmissions, bad checksums, ER codes, response times, poll cycle),
// the line's own figures, the outages of the tapped devices and the
// exchanges they cut, and the last value of every register each
// station was seen to read or write, with its age at `now`.
#pragma once

#include <string>

#include "monitor/tracker.h"

namespace kaltry::monitor {

std::string StationTable(const Tracker& tracker, Micros now);

}  // namespace kaltry::monitor

// Readable forms of line traffic for the runner's log.
#pragma once

#include <string>

#include "sim/line.h"

namespace kaltry::sim {

// Printable characters as they are, STX, ETX and CR as <STX>, <ETX>, <CR>,
// anything else as <xx> in hexadecimal.
std::string PrintableFrame(const char* text, int length);

// "line 0 +12.345 ms st 01 <STX>01010WRD...<CR> -> <STX>0101OK...<CR> [pieces]"
std::string DescribeExchange(int lineIndex, const Exchange& exchange);

}  // namespace kaltry::sim

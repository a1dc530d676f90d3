// A COM port that fails shows itself in the requests (a short write or a
// read error); QvRegion.dll keeps no account of its own to ask.
#include "tool/line_health.h"

namespace kaltry::tool {

bool LineDeviceFailed(const std::string&) { return false; }

}  // namespace kaltry::tool

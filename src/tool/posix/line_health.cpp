/*
 * True only when the tty counters can be read and they report a failure.
 */
#include "tool/line_health.h"

#include "hostemu/posix/tty_channel.h"

namespace kaltry::tool {

bool LineDeviceFailed(const std::string& device) {
    hostemu::TtyCounters counters{};
    return hostemu::TtyStatsOf(device.c_str(), &counters) && counters.failed;
}

}  // namespace kaltry::tool

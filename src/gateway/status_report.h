// kaltry gateway --status: the diagnostic block of every unit of the map,
// read from the running gateway over Modbus/TCP, as a table.
#pragma once

#include <cstdio>

#include "gateway/gateway_map.h"

namespace kaltry::gateway {

// Exit code: 0 every station up, 1 some down, 3 the gateway cannot be reached.
int PrintStatus(const GatewayMap& map, std::FILE* out);

}  // namespace kaltry::gateway

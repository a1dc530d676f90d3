// The running gateway: the map, the driver session on the real-time host,
// the health board fed by the driver's trace, one LineState (and worker)
// per serial line, and the Modbus/TCP server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gateway/gateway_map.h"
#include "gateway/health.h"
#include "gateway/line.h"
#include "gateway/serve_request.h"
#include "gateway/server.h"
#include "tool/host_session.h"

namespace kaltry::gateway {

struct Gateway {
    GatewayMap map;
    tool::Session session;
    HealthBoard health;
    ExchangeGate gate;
    std::vector<std::unique_ptr<LineState>> lines;
    DataAccess access;
    Server server;
};

// Loads the driver library, starts the lines' workers (each opens its line
// and registers its stations) and listens. False with the reason.
bool StartGateway(Gateway* gateway, const std::string& libraryPath, std::string* error);
// Stops taking clients, lets the writes queued finish, closes the clients
// and the lines, ends the session.
void StopGateway(Gateway* gateway);

}  // namespace kaltry::gateway

// The Modbus/TCP server: libmodbus's TCP context listening on the map's
// address, a thread for each client (up to max_clients), each request
// served through the request path (serve_request.h).
//
// A client thread waits for its socket at most kClientPollMs at a time, so
// a stop is seen at once; a request that stops half-way (half a header)
// ends at libmodbus's byte time-out and the connection is closed; a client
// that sends nothing for client_idle_ms is closed.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "gateway/gateway_map.h"
#include "gateway/serve_request.h"

namespace kaltry::gateway {

struct ClientSlot {
    int fd = -1;
    std::string peer;
    std::thread thread;
    std::atomic<bool> finished{false};
};

struct Server {
    const GatewayMap* map = nullptr;
    const DataAccess* access = nullptr;
    modbus_t* context = nullptr;  // the listening one
    int listenFd = -1;
    int port = 0;  // the port it listens on (the map's, or the one the system chose for 0)
    std::atomic<bool> stopAccepting{false};
    std::atomic<bool> stopping{false};  // the clients too
    std::thread acceptor;
    std::mutex mutex;
    std::list<ClientSlot> clients;  // guarded by mutex
};

// Listens; false with the reason.
bool StartServer(Server* server, const GatewayMap& map, const DataAccess& access, std::string* error);
// Stops taking clients (the listening socket is closed).
void StopAccepting(Server* server);
// Ends every client's thread once its request in hand is answered, and
// closes the connections.
void StopServer(Server* server);

}  // namespace kaltry::gateway

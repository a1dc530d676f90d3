/*
 * Listens on the map's address and serves each client on a thread of its own. StartServer opens
 * the socket and starts the acceptor, which puts each accepted client in a slot; the slot's thread
 * then receives requests and hands them to ServeRequest until the client leaves, idles too long or
 * has to be closed. Two flags end the work: stopAccepting halts only the acceptor, while stopping
 * also ends the client threads. The mutex guards the list of slots.
 */
#include "gateway/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "gateway/event_log.h"

namespace kaltry::gateway {
namespace {

// The longest a quiet thread takes to notice a stop flag, and also the step in which idle time is
// counted.
constexpr int kClientPollMs = 200;
constexpr int kByteTimeoutSeconds = 1;  // a request that stops half-way
constexpr int kLeastBacklog = 16;

std::string PeerOf(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
        port = ntohs(in->sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

// Asks the system for the bound port, which is how the number becomes known when port 0 lets the
// system choose. 0 means that it could not be found.
int LocalPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

// Functions whose length libmodbus reads from the request itself.
bool FramedByLibrary(uint8_t function) {
    return (function >= 0x01 && function <= 0x06) || function == 0x0F || function == 0x10 || function == 0x16 ||
           function == 0x17;
}

// For a function libmodbus does not know, it takes only the header and the
// function code; the rest that the header announces is read here, so that
// the request gets its exception and the next one starts where it should.
// Returns the whole length, or -1 to close the connection.
int TakeRest(int fd, uint8_t* query, int length) {
    if (length < kMbapBytes + 1 || FramedByLibrary(query[kMbapBytes])) return length;
    // The length field does not count the six bytes up to its own end: an announced 6 makes 12 in
    // all.
    const int announced = 6 + ((query[4] << 8) | query[5]);
    if (announced <= length) return length;
    // The caller's buffer holds just this many bytes, so a longer request could not be stored.
    if (announced > MODBUS_TCP_MAX_ADU_LENGTH) return -1;
    while (length < announced) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, kByteTimeoutSeconds * 1000) <= 0) return -1;
        // Asks for the missing bytes only, so that a request sent right behind this one stays in
        // the socket for modbus_receive.
        ssize_t got = recv(fd, query + length, static_cast<size_t>(announced - length), 0);
        if (got <= 0) return -1;
        length += static_cast<int>(got);
    }
    return length;
}

void ServeClient(Server* server, ClientSlot* slot) {
    modbus_t* context = modbus_new_tcp_pi("127.0.0.1", "502");  // for its framing only: the socket is the client's
    if (context == nullptr) {
        // No context has taken over the socket yet, so it must be closed directly.
        close(slot->fd);
        slot->finished = true;
        return;
    }
    modbus_set_socket(context, slot->fd);
    // Without this, libmodbus would wait for the first byte without limit, and the stop flag would
    // go unseen.
    modbus_set_indication_timeout(context, kByteTimeoutSeconds, 0);
    modbus_set_byte_timeout(context, kByteTimeoutSeconds, 0);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    int idleMs = 0;
    const char* why = "closed by the client";
    while (!server->stopping.load()) {
        pollfd wait{slot->fd, POLLIN, 0};
        int ready = poll(&wait, 1, kClientPollMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) {
            // Idle time grows in whole polls: with clientIdleMs at 500, the client is closed after
            // the third empty poll, at about 600 ms.
            idleMs += kClientPollMs;
            if (idleMs >= server->map->clientIdleMs) {
                why = "idle";
                break;
            }
            continue;
        }
        idleMs = 0;
        int length = modbus_receive(context, query);
        if (length < 0) {
            // A client that closes also shows up as an error here, with neither of these codes, so
            // the reason keeps its starting value.
            why = errno == ETIMEDOUT ? "stopped in the middle of a request" : errno == EMBBADDATA ? "bad request" : why;
            break;
        }
        // Zero means that libmodbus ignored the message, so there is nothing to answer.
        if (length == 0) continue;
        length = TakeRest(slot->fd, query, length);
        if (length < 0) {
            why = "stopped in the middle of a request";
            break;
        }
        if (ServeRequest(context, query, length, *server->map, *server->access) == Served::kClose) {
            why = "request not understood";
            break;
        }
    }
    // A stop ends the loop without giving a reason, so it is filled in here.
    if (server->stopping.load()) why = "gateway stopping";
    modbus_close(context);  // closes the client's socket
    modbus_free(context);
    LogEvent("info", "client_closed", {{"peer", slot->peer}, {"reason", why}});
    // Set last: Reap joins a finished thread with the mutex held, and so waits only for one that
    // is about to return.
    slot->finished = true;
}

// Joins the threads of clients that have gone (the server's mutex held).
void Reap(Server* server) {
    for (auto it = server->clients.begin(); it != server->clients.end();) {
        if (it->finished.load()) {
            // Destroying a std::thread that is still joinable ends the program, so the join must
            // come before the erase.
            if (it->thread.joinable()) it->thread.join();
            it = server->clients.erase(it);
        } else {
            ++it;
        }
    }
}

// Takes one client that is waiting to be accepted; false when none is.
bool AcceptOne(Server* server) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd = accept4(server->listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) return false;
    std::string peer = PeerOf(address);
    std::lock_guard<std::mutex> hold(server->mutex);
    // Clients that have gone must give up their slots before the count, or they would use up
    // maxClients.
    Reap(server);
    if (static_cast<int>(server->clients.size()) >= server->map->maxClients) {
        LogEvent("warning", "client_refused",
                 {{"peer", peer}, {"reason", "max_clients reached"}, {"max_clients", server->map->maxClients}});
        close(fd);
        // True although the client was refused: it has left the queue, and the caller should go on
        // to the next.
        return true;
    }
    int one = 1;
    // Sends small answers at once instead of holding them back to be merged with later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    server->clients.emplace_back();
    // The thread keeps this pointer for its whole life, so adding or erasing other slots must not
    // move this one.
    ClientSlot* slot = &server->clients.back();
    slot->fd = fd;
    slot->peer = peer;
    LogEvent("info", "client_connected", {{"peer", peer}});
    // Started only after fd and peer are set, because the new thread reads both without taking the
    // mutex.
    slot->thread = std::thread([server, slot] { ServeClient(server, slot); });
    return true;
}

void AcceptLoop(Server* server) {
    while (!server->stopAccepting.load() && !server->stopping.load()) {
        pollfd wait{server->listenFd, POLLIN, 0};
        // A timeout or an error just leads back to the flags.
        if (poll(&wait, 1, kClientPollMs) <= 0) continue;
        // Every client that waits (the listening socket does not block).
        while (AcceptOne(server)) {
        }
    }
}

}  // namespace

bool StartServer(Server* server, const GatewayMap& map, const DataAccess& access, std::string* error) {
    // Only the addresses are kept, so the map and the access must outlive the threads that use
    // them.
    server->map = &map;
    server->access = &access;
    std::string service = std::to_string(map.listenPort);
    server->context = modbus_new_tcp_pi(map.listenHost.c_str(), service.c_str());
    if (server->context == nullptr) {
        *error = "cannot listen on " + map.listenHost + ":" + service + ": " + modbus_strerror(errno);
        return false;
    }
    server->listenFd = modbus_tcp_pi_listen(server->context, std::max(kLeastBacklog, map.maxClients));
    if (server->listenFd < 0) {
        *error = "cannot listen on " + map.listenHost + ":" + service + ": " + modbus_strerror(errno) +
                 " (another program may use the port; give another with --listen HOST:PORT)";
        // Freed and cleared here, so that a later StopServer does not free it a second time.
        modbus_free(server->context);
        server->context = nullptr;
        return false;
    }
    // The acceptor calls accept until it fails. On a blocking socket it would hang once the queue
    // is empty, and StopAccepting would hang in its join.
    fcntl(server->listenFd, F_SETFL, fcntl(server->listenFd, F_GETFL) | O_NONBLOCK);
    server->port = LocalPort(server->listenFd);
    server->acceptor = std::thread([server] { AcceptLoop(server); });
    return true;
}

void StopAccepting(Server* server) {
    // Covers a server that never started and a second call, such as StopServer after an earlier
    // StopAccepting.
    if (!server->acceptor.joinable()) return;
    // The acceptor ends within its poll; the clients go on until StopServer.
    server->stopAccepting = true;
    // Joined before the socket is closed, so that the acceptor cannot poll a descriptor number
    // that is closed or already reused.
    server->acceptor.join();
    if (server->listenFd >= 0) close(server->listenFd);
    server->listenFd = -1;
}

void StopServer(Server* server) {
    // The acceptor must be gone first, or it could add a client while the slots below are being
    // joined.
    StopAccepting(server);
    // Set before the joins, since it is what makes the client threads leave their loops; a request
    // in progress is finished first.
    server->stopping = true;
    std::lock_guard<std::mutex> hold(server->mutex);
    for (ClientSlot& slot : server->clients) {
        if (slot.thread.joinable()) slot.thread.join();
    }
    server->clients.clear();
    if (server->context != nullptr) modbus_free(server->context);
    server->context = nullptr;
}

}  // namespace kaltry::gateway

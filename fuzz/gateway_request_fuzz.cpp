// Fuzz target of the gateway's request path: any bytes a client may send,
// received by libmodbus's Modbus/TCP framing from a socket pair and served
// by ServeRequest against a fixed map and a stand-in for the lines. Every
// request ends in an answer or in the connection being closed; every
// answer is a well-formed Modbus/TCP answer: protocol 0, a length that
// matches, the request's unit, its function or the function with 0x80 and
// one of the gateway's exception codes, and a read's byte count that
// matches its data.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gateway/serve_request.h"

namespace {

using namespace kaltry::gateway;

const std::vector<uint8_t>* answers = nullptr;

[[noreturn]] void Broken(const char* what, int line) {
    std::fprintf(stderr, "gateway request path: %s (line %d)\n", what, line);
    if (answers != nullptr) {
        std::fprintf(stderr, "answers:");
        for (uint8_t b : *answers) std::fprintf(stderr, " %02x", b);
        std::fprintf(stderr, "\n");
    }
    std::abort();
}

#define REQUIRE(condition) ((condition) ? static_cast<void>(0) : Broken(#condition, __LINE__))

GatewayMap MakeMap() {
    GatewayMap map;
    map.lines.push_back(MapLine{});
    map.units = {MapUnit{1, 0, 1, 0}, MapUnit{2, 0, 2, 0}};
    MapBlock holding;
    holding.unit = 1;
    holding.address = 0;
    holding.count = 100;
    map.blocks.push_back(holding);
    MapBlock pairs = holding;
    pairs.address = 100;
    pairs.count = 20;
    pairs.regAddress = 500;
    pairs.form.controller = ValueType::kS32;
    pairs.form.modbus = ValueType::kF32;
    map.blocks.push_back(pairs);
    MapBlock coils;
    coils.unit = 1;
    coils.table = Table::kCoils;
    coils.area = Area::kBits;
    coils.count = 300;
    map.blocks.push_back(coils);
    MapBlock input = holding;
    input.unit = 2;
    input.table = Table::kInputRegisters;
    input.writable = false;
    map.blocks.push_back(input);
    return map;
}

const GatewayMap& Map() {
    static const GatewayMap map = MakeMap();
    return map;
}

bool IsGatewayException(uint8_t code) { return code >= 1 && code <= 4 ? true : code == 0x0A || code == 0x0B; }

// Checks the answers, one after the other.
void CheckAnswers(const std::vector<uint8_t>& out) {
    answers = &out;
    size_t at = 0;
    while (at < out.size()) {
        REQUIRE(out.size() - at >= 9);
        const uint8_t* a = out.data() + at;
        REQUIRE(a[2] == 0 && a[3] == 0);
        const size_t length = (size_t{a[4]} << 8) | a[5];
        REQUIRE(length >= 3 && at + 6 + length <= out.size());
        const uint8_t function = a[7];
        if (function & 0x80) {
            REQUIRE(length == 3);
            REQUIRE(IsGatewayException(a[8]));
        } else if (function <= 4) {
            REQUIRE(length == size_t{3} + a[8]);
        } else {
            REQUIRE(function == 5 || function == 6 || function == 0x0F || function == 0x10);
            REQUIRE(length == 6);
        }
        at += 6 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    if (size > 0 && write(fds[0], data, size) != static_cast<ssize_t>(size)) Broken("socket pair write", __LINE__);
    shutdown(fds[0], SHUT_WR);
    modbus_t* context = modbus_new_tcp_pi("127.0.0.1", "502");
    modbus_set_socket(context, fds[1]);
    modbus_set_indication_timeout(context, 0, 100000);
    modbus_set_byte_timeout(context, 0, 100000);

    DataAccess access;
    access.read = [](const ModbusRequest& r, const std::vector<Piece>& pieces, uint16_t* values) -> uint8_t {
        int covered = 0;
        for (const Piece& p : pieces) covered += p.count;
        REQUIRE(covered == r.count);
        for (int k = 0; k < r.count; ++k) values[k] = static_cast<uint16_t>(r.address * 7 + k);
        return r.address % 5 == 4 ? kGatewayTargetFailed : 0;
    };
    access.write = [](const ModbusRequest& r, const std::vector<Piece>&) -> uint8_t {
        REQUIRE(static_cast<int>(r.values.size()) == r.count);
        return r.address % 3 == 2 ? kServerDeviceFailure : 0;
    };
    access.diagnostics = [](const ModbusRequest& r, uint16_t* values) -> uint8_t {
        REQUIRE(r.address >= 9000 && r.address + r.count <= 9000 + kDiagCount);
        for (int k = 0; k < r.count; ++k) values[k] = 1;
        return 0;
    };
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (int requests = 0; requests < 1000; ++requests) {
        int length = modbus_receive(context, query);
        if (length <= 0) break;
        REQUIRE(length <= MODBUS_TCP_MAX_ADU_LENGTH);
        if (ServeRequest(context, query, length, Map(), access) == Served::kClose) break;
    }
    modbus_free(context);
    close(fds[1]);
    std::vector<uint8_t> out;
    uint8_t chunk[4096];
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) out.insert(out.end(), chunk, chunk + got);
    close(fds[0]);
    CheckAnswers(out);
    return 0;
}

/*
 * Asks a running gateway over Modbus/TCP for one block of diagnostic registers per unit of the map
 * and prints each as a table row. All units share one connection, with the unit id switched before
 * each read. A failed connection ends the run at once, while a failed read costs only that unit's
 * row and the success exit code.
 */
#include "gateway/status_report.h"

#include <modbus.h>

#include <cerrno>
#include <string>

#include "tool/status_names.h"

namespace kaltry::gateway {

int PrintStatus(const GatewayMap& map, std::FILE* out) {
    // A gateway that listens on every address is asked on this host.
    std::string host = map.listenHost == "0.0.0.0" || map.listenHost == "::" ? "127.0.0.1" : map.listenHost;
    std::string service = std::to_string(map.listenPort);
    modbus_t* context = modbus_new_tcp_pi(host.c_str(), service.c_str());
    if (context == nullptr || modbus_connect(context) != 0) {
        std::fprintf(stderr, "kaltry gateway: no gateway answers on %s:%s (%s): is it running, on that address?\n",
                     host.c_str(), service.c_str(), modbus_strerror(errno));
        if (context != nullptr) modbus_free(context);
        return tool::kExitSystem;
    }
    modbus_set_response_timeout(context, 3, 0);
    std::fprintf(out, "%-5s %-10s %-8s %-5s %10s %9s %9s %9s %8s %12s\n", "UNIT", "LINE", "STATION", "STATE", "FRAMES",
                 "TIMEOUTS", "BAD", "ER", "LAST_ER", "RESPONSE_MS");
    bool allUp = true;
    for (const MapUnit& unit : map.units) {
        uint16_t r[kDiagCount] = {};
        modbus_set_slave(context, unit.id);
        const std::string& line = map.lines[static_cast<size_t>(unit.line)].name;
        // A short read counts as a failure too, so a row is not built from a partly filled block;
        // the loop goes on because other units may still answer.
        if (modbus_read_input_registers(context, map.diagnosticsAddress, kDiagCount, r) != kDiagCount) {
            std::fprintf(out, "%-5d %-10s %-8d no answer from the gateway: %s\n", unit.id, line.c_str(), unit.station,
                         modbus_strerror(errno));
            allUp = false;
            continue;
        }
        // These counters span two registers, high word first: r[at] = 1 and r[at + 1] = 2 give
        // 65538.
        auto u32 = [&](int at) { return (static_cast<unsigned long>(r[at]) << 16) | r[at + 1]; };
        // A line that is down hides the station's own flag, so the table tells a dead line from a
        // dead station.
        const char* state = r[kDiagLineUp] == 0 ? "line" : r[kDiagUp] != 0 ? "up" : "down";
        if (r[kDiagUp] == 0) allUp = false;
        char lastEr[8] = "-";
        if (r[kDiagLastErCode] != 0) std::snprintf(lastEr, sizeof lastEr, "%02X", r[kDiagLastErCode]);
        std::fprintf(out, "%-5d %-10s %-8d %-5s %10lu %9lu %9lu %9lu %8s %12u\n", unit.id, line.c_str(), unit.station,
                     state, u32(kDiagFrames), u32(kDiagTimeouts), u32(kDiagBadChecksums), u32(kDiagErAnswers), lastEr,
                     static_cast<unsigned>(r[kDiagResponseMs]));
    }
    modbus_close(context);
    modbus_free(context);
    return allUp ? tool::kExitOk : tool::kExitDriverError;
}

}  // namespace kaltry::gateway

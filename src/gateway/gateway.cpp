#include "gateway/gateway.h"

#include "gateway/event_log.h"

namespace kaltry::gateway {
namespace {

LineState* LineFor(Gateway* gateway, const MapUnit& unit) {
    return gateway->lines[static_cast<size_t>(unit.line)].get();
}

void ConnectAccess(Gateway* gateway) {
    gateway->access.read = [gateway](const ModbusRequest& request, const std::vector<Piece>& pieces,
                                     uint16_t* values) -> uint8_t {
        const MapUnit* unit = FindUnit(gateway->map, request.unit);
        if (unit == nullptr) return kGatewayPathUnavailable;
        return ReadThroughLine(LineFor(gateway, *unit), *unit, request, pieces, values);
    };
    gateway->access.write = [gateway](const ModbusRequest& request, const std::vector<Piece>& pieces) -> uint8_t {
        const MapUnit* unit = FindUnit(gateway->map, request.unit);
        if (unit == nullptr) return kGatewayPathUnavailable;
        return WriteThroughLine(LineFor(gateway, *unit), *unit, request, pieces);
    };
    gateway->access.diagnostics = [gateway](const ModbusRequest& request, uint16_t* values) -> uint8_t {
        const MapUnit* unit = FindUnit(gateway->map, request.unit);
        if (unit == nullptr) return kGatewayPathUnavailable;
        uint16_t block[kDiagCount];
        DiagnosticRegisters(HealthOf(&gateway->health, unit->line, unit->station),
                            LineOpen(&gateway->health, unit->line), block);
        for (int k = 0; k < request.count; ++k)
            values[k] = block[request.address - gateway->map.diagnosticsAddress + k];
        return 0;
    };
}

}  // namespace

bool StartGateway(Gateway* gateway, const std::string& libraryPath, std::string* error) {
    tool::SessionConfig config;
    config.libraryPath = libraryPath;
    config.responseTimeoutMs = gateway->map.responseTimeoutMs;
    config.retryLimit = gateway->map.retries;
    config.settleFirstFrame = true;
    config.messagesToStderr = false;  // the log says it, as JSON
    // Back to back unless the map asks for the poll tick's pace.
    config.backToBack = gateway->map.paced ? 0 : 1;
    config.forceBackToBack = true;
    config.interFrameGapMs = gateway->map.paced ? 0 : gateway->map.interFrameGapMs;
    if (!gateway->session.Start(config, error)) return false;
    InitHealth(&gateway->health, gateway->map);
    HealthBoard* board = &gateway->health;
    gateway->session.SetTraceHandler([board](const tool::TraceEvent& event) { RecordTrace(board, event); });
    ConnectAccess(gateway);
    for (size_t i = 0; i < gateway->map.lines.size(); ++i) {
        gateway->lines.push_back(std::make_unique<LineState>());
        InitLine(gateway->lines.back().get(), static_cast<int>(i), gateway->map, &gateway->session, board,
                 &gateway->gate);
    }
    // Set before any line opens. A line's worker looks at its batches when the driver completes a request.
    gateway->session.SetCompletionHandler([gateway](int16_t) {
        for (auto& line : gateway->lines) {
            std::lock_guard<std::mutex> hold(line->mutex);
            line->wake.notify_all();
        }
    });
    if (!StartServer(&gateway->server, gateway->map, gateway->access, error)) {
        gateway->session.Stop();
        return false;
    }
    for (auto& line : gateway->lines) StartLine(line.get());
    return true;
}

void StopGateway(Gateway* gateway) {
    StopAccepting(&gateway->server);
    for (auto& line : gateway->lines) StopLine(line.get());
    StopServer(&gateway->server);
    gateway->session.Stop();
    gateway->session.SetCompletionHandler(nullptr);
    for (auto& line : gateway->lines) line->lock.Release();
}

}  // namespace kaltry::gateway

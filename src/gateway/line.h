// One serial line of the gateway: its port on the driver, its stations
// (up or down, with their back-off), its cache, the writes waiting for it,
// and the worker thread that alone hands its requests to the driver.
//
// Threads: the clients' threads read the cache and queue reads and writes
// under `mutex`; the worker takes them under `mutex`, lets it go, hands
// them to the driver, waits for their completions (bounded), and puts the
// outcome back under `mutex`. No lock of ours is held across a Driver call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/cache.h"
#include "gateway/exchange_gate.h"
#include "gateway/gateway_map.h"
#include "gateway/health.h"
#include "gateway/map_lookup.h"
#include "gateway/request.h"
#include "tool/host_session.h"
#include "tool/line_lock.h"

namespace kaltry::gateway {

struct StationState {
    int unitId = 0;
    int station = 0;
    int16_t unit = -1;  // the driver's unit index on the open port
    bool up = false;
    uint32_t retryAtMs = 0;  // while down: the next try
    int backoffMs = 0;
    int firstSegment = -1;  // the one the try reads
    uint32_t downs = 0;     // times marked down: a batch handed over before sees it went down since
};

// The controller registers of one driver write.
struct WritePart {
    int block = 0;
    int offset = 0;  // controller element offset in the block
    std::vector<uint16_t> elements;
};

struct WriteJob {
    int station = 0;  // index into the line's stations
    std::vector<WritePart> parts;
    bool done = false;
    uint8_t exception = 0;
};

struct LineState {
    int index = 0;
    const GatewayMap* map = nullptr;
    tool::Session* session = nullptr;
    HealthBoard* health = nullptr;
    ExchangeGate* gate = nullptr;  // every line's

    std::mutex mutex;
    std::condition_variable changed;  // a read or write ended, or the line changed: the clients wait on it
    std::condition_variable wake;     // work for the worker
    bool stopping = false;
    bool open = false;
    int16_t port = -1;
    uint32_t reopenAtMs = 0;
    int reopenBackoffMs = 0;
    bool reportedOpenFailure = false;
    std::vector<StationState> stations;
    std::vector<Segment> segments;
    std::vector<BlockValues> values;              // by block index (this line's blocks only)
    std::vector<std::vector<int>> blockSegments;  // by block index
    std::deque<std::shared_ptr<WriteJob>> writes;
    size_t nextStation = 0;  // round robin of the reads

    // Kept by the worker alone.
    tool::LineLock lock;
    std::thread worker;
};

// Sets the line up from the map (stations, segments); the line is closed.
void InitLine(LineState* line, int index, const GatewayMap& map, tool::Session* session, HealthBoard* health,
              ExchangeGate* gate);

// For a client: the values of the pieces (request.count Modbus elements),
// from the cache, or read from the line when too old. 0 or an exception.
uint8_t ReadThroughLine(LineState* line, const MapUnit& unit, const ModbusRequest& request,
                        const std::vector<Piece>& pieces, uint16_t* values);
// For a client: the request's values written, answered when the
// controller's answer has come. 0 or an exception.
uint8_t WriteThroughLine(LineState* line, const MapUnit& unit, const ModbusRequest& request,
                         const std::vector<Piece>& pieces);

// The worker: opens the line, polls, writes, reopens a lost line, until
// StopLine; writes queued before the stop are carried out first.
void StartLine(LineState* line);
void StopLine(LineState* line);

// The longest a client waits for the line.
int ClientWaitMs(const LineState& line);

}  // namespace kaltry::gateway

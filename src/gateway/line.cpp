/*
 * Serves client reads and writes on one serial line through state shared with the line's worker. A
 * read marks the stale segments it needs as pending, wakes the worker, waits until each has ended
 * a read, and copies the values out of the cache. A write is converted and split before the mutex
 * is taken, then queued as a job whose completion the client awaits. Both are refused while the
 * line is closed or stopping or the station is down. InitLine has to come before the rest, as it
 * builds the stations, segments and index tables they use.
 */
#include "gateway/line.h"

#include <algorithm>
#include <chrono>

#include "gateway/value_form.h"
#include "hostemu/realtime_clock.h"
#include "tool/block_plan.h"

namespace kaltry::gateway {
namespace {

int StationIndex(const LineState& line, int station) {
    for (size_t i = 0; i < line.stations.size(); ++i) {
        if (line.stations[i].station == station) return static_cast<int>(i);
    }
    return -1;
}

// The controller elements [start, end) of a block that a piece's values
// cover, whole values.
void ElementRange(const MapBlock& b, const Piece& piece, int* firstValue, int* values, int* start, int* end) {
    if (b.area == Area::kText) {
        *firstValue = 0;
        *values = 1;
        *start = 0;
        *end = 1;
        return;
    }
    // A piece that starts or ends inside a value is widened to whole values. With mw 2 and cw 1,
    // first 3 and count 2 cover values 1 and 2, so firstValue is 1, values is 2 and the elements
    // are [1, 3).
    const int mw = ModbusElementsPerValue(b);
    const int cw = ControllerElementsPerValue(b);
    *firstValue = piece.first / mw;
    *values = (piece.first + piece.count - 1) / mw - *firstValue + 1;
    *start = *firstValue * cw;
    *end = (*firstValue + *values) * cw;
}

// The piece's Modbus elements from the cached values (the line's mutex held).
void CopyOut(const LineState& line, const MapBlock& b, const Piece& piece, uint16_t* out) {
    const BlockValues& cached = line.values[static_cast<size_t>(piece.block)];
    if (b.area == Area::kText) {
        // The text is converted whole and then cut, because a piece may start at a later register.
        std::vector<uint16_t> registers(static_cast<size_t>(b.count));
        TextToRegisters(cached.text, b.form.swapBytes, b.count, registers.data());
        std::copy_n(registers.begin() + piece.first, piece.count, out);
        return;
    }
    if (b.area == Area::kBits) {
        std::copy_n(cached.elements.begin() + piece.first, piece.count, out);
        return;
    }
    int firstValue = 0, values = 0, start = 0, end = 0;
    ElementRange(b, piece, &firstValue, &values, &start, &end);
    const int mw = ModbusElementsPerValue(b);
    std::vector<uint16_t> registers(static_cast<size_t>(values * mw));
    ToModbus(b.form, cached.elements.data() + start, values, registers.data());
    // Drops the registers of the first value that lie before the piece: first 3 with firstValue 1
    // and mw 2 skips one register.
    std::copy_n(registers.begin() + (piece.first - firstValue * mw), piece.count, out);
}

// A segment a client waits for, with the generation it had when asked for; a different generation
// later means a read of it has ended.
struct Awaited {
    int segment;
    uint64_t generation;
};

}  // namespace

// With the default 1 retry and 300 ms time-out this is 2 * 3 * 400 + 2000 = 4400 ms.
int ClientWaitMs(const LineState& line) {
    // Longer than a write and a read queued ahead, each with its retries.
    return 2 * (line.map->retries + 2) * (line.map->responseTimeoutMs + 100) + 2000;
}

// Takes no lock, so it has to finish before other threads use the line. The line keeps pointers to
// the map and the other arguments, which must outlive it.
void InitLine(LineState* line, int index, const GatewayMap& map, tool::Session* session, HealthBoard* health,
              ExchangeGate* gate) {
    line->index = index;
    line->gate = gate;
    line->map = &map;
    line->session = session;
    line->health = health;
    // Sized for the whole map, so a block's index serves directly; entries for blocks of other
    // lines stay empty.
    line->values.assign(map.blocks.size(), BlockValues{});
    line->blockSegments.assign(map.blocks.size(), std::vector<int>{});
    for (const MapUnit& unit : map.units) {
        if (unit.line != index) continue;
        StationState station;
        station.unitId = unit.id;
        station.station = unit.station;
        line->stations.push_back(station);
    }
    for (size_t b = 0; b < map.blocks.size(); ++b) {
        const MapBlock& block = map.blocks[b];
        const MapUnit* unit = FindUnit(map, block.unit);
        if (unit == nullptr || unit->line != index) continue;
        int station = StationIndex(*line, unit->station);
        // Text is cached as a string, so its block gets no elements.
        line->values[b].elements.assign(static_cast<size_t>(block.area == Area::kText ? 0 : ControllerElements(block)),
                                        0);
        size_t before = line->segments.size();
        PlanSegments(map, static_cast<int>(b), station, &line->segments);
        // PlanSegments appends to the line's one list; what lies from `before` on belongs to this
        // block.
        for (size_t s = before; s < line->segments.size(); ++s) {
            line->blockSegments[b].push_back(static_cast<int>(s));
            StationState& owner = line->stations[static_cast<size_t>(station)];
            if (owner.firstSegment < 0) owner.firstSegment = static_cast<int>(s);
        }
    }
}

uint8_t ReadThroughLine(LineState* line, const MapUnit& unit, const ModbusRequest& request,
                        const std::vector<Piece>& pieces, uint16_t* values) {
    (void)request;
    const int s = StationIndex(*line, unit.station);
    if (s < 0) return kGatewayPathUnavailable;
    std::unique_lock<std::mutex> hold(line->mutex);
    if (!line->open || line->stopping) return kGatewayPathUnavailable;
    if (!line->stations[static_cast<size_t>(s)].up) return kGatewayTargetFailed;
    // One reading of the clock judges the age of each segment in the request.
    const uint32_t now = hostemu::RealTimeNow();
    std::vector<Awaited> awaited;
    for (const Piece& piece : pieces) {
        const MapBlock& b = line->map->blocks[static_cast<size_t>(piece.block)];
        int firstValue = 0, count = 0, start = 0, end = 0;
        ElementRange(b, piece, &firstValue, &count, &start, &end);
        for (int index : line->blockSegments[static_cast<size_t>(piece.block)]) {
            Segment& segment = line->segments[static_cast<size_t>(index)];
            // Half-open ranges: a segment covering [0, 10) is not needed by a piece that starts at
            // element 10.
            if (segment.offset >= end || segment.offset + segment.count <= start) continue;
            if (Fresh(segment, b.maxAgeMs, now)) continue;
            // The generation is noted under the mutex, before waiting, so a read that ends from
            // here on cannot be missed. Since pending is a flag, several clients wanting the same
            // segment raise one request.
            awaited.push_back({index, segment.generation});
            segment.pending = true;
        }
    }
    if (!awaited.empty()) {
        line->wake.notify_all();
        // A closed or stopping line also ends the wait, so clients are not held for the full time
        // when no answer will come.
        auto ended = [&] {
            if (!line->open || line->stopping) return true;
            return std::all_of(awaited.begin(), awaited.end(), [&](const Awaited& a) {
                return line->segments[static_cast<size_t>(a.segment)].generation != a.generation;
            });
        };
        // Waiting lets go of the mutex, which the worker needs to store outcomes. The result is
        // not used: the loop below tells a segment that ended from one that did not.
        line->changed.wait_for(hold, std::chrono::milliseconds(ClientWaitMs(*line)), ended);
        for (const Awaited& a : awaited) {
            const Segment& segment = line->segments[static_cast<size_t>(a.segment)];
            if (segment.generation == a.generation) {
                return !line->open || line->stopping ? kGatewayPathUnavailable : kGatewayTargetFailed;
            }
            // The first failed segment, in the order of the pieces, decides the exception, and no
            // values are copied out.
            if (segment.status != 0) return segment.exception;
        }
    }
    int at = 0;
    for (const Piece& piece : pieces) {
        // The mutex has been held since the wait returned, so the pieces are copied from one state
        // of the cache.
        CopyOut(*line, line->map->blocks[static_cast<size_t>(piece.block)], piece, values + at);
        at += piece.count;
    }
    return 0;
}

uint8_t WriteThroughLine(LineState* line, const MapUnit& unit, const ModbusRequest& request,
                         const std::vector<Piece>& pieces) {
    const int s = StationIndex(*line, unit.station);
    if (s < 0) return kGatewayPathUnavailable;
    auto job = std::make_shared<WriteJob>();
    job->station = s;
    int at = 0;
    for (const Piece& piece : pieces) {
        const MapBlock& b = line->map->blocks[static_cast<size_t>(piece.block)];
        const uint16_t* given = request.values.data() + at;
        at += piece.count;
        std::vector<uint16_t> elements;
        int offset = piece.first;
        if (b.area == Area::kBits) {
            elements.assign(given, given + piece.count);
        } else {
            const int mw = ModbusElementsPerValue(b);
            const int cw = ControllerElementsPerValue(b);
            // Only whole values are converted, so a piece should begin and end on a value
            // boundary. With mw 2 and cw 1, first 4 and count 6 become 3 values at controller
            // offset 2.
            const int values = piece.count / mw;
            elements.assign(static_cast<size_t>(values * cw), 0);
            // Nothing is queued yet, so a value that cannot be converted in a later piece also
            // keeps the earlier pieces from being written.
            if (!ToController(b.form, given, values, elements.data())) return kIllegalDataValue;
            offset = piece.first / mw * cw;
        }
        const bool bits = b.area == Area::kBits;
        for (const tool::Block& planned :
             tool::PlanBlocks(bits ? tool::Area::kBits : tool::Area::kWords, b.regAddress + offset,
                              static_cast<int>(elements.size()), bits ? kSegmentBits : kSegmentWords)) {
            WritePart part;
            part.block = piece.block;
            // planned.offset counts from the start of this piece's elements; adding offset makes
            // it relative to the block, as the cache needs.
            part.offset = offset + planned.offset;
            part.elements.assign(elements.begin() + planned.offset, elements.begin() + planned.offset + planned.count);
            job->parts.push_back(std::move(part));
        }
    }
    std::unique_lock<std::mutex> hold(line->mutex);
    if (!line->open || line->stopping) return kGatewayPathUnavailable;
    if (!line->stations[static_cast<size_t>(s)].up) return kGatewayTargetFailed;
    // The queue shares ownership of the job, so it stays alive for the worker even if this client
    // stops waiting.
    line->writes.push_back(job);
    line->wake.notify_all();
    line->changed.wait_for(hold, std::chrono::milliseconds(ClientWaitMs(*line)), [&] { return job->done; });
    // The job is not taken back when the wait runs out, so the write may still reach the
    // controller after this answer.
    if (!job->done) return kGatewayTargetFailed;
    return job->exception;
}

void StopLine(LineState* line) {
    {
        std::lock_guard<std::mutex> hold(line->mutex);
        line->stopping = true;
        line->wake.notify_all();
        line->changed.notify_all();
    }
    // Joined after the mutex is released, since the worker needs it to finish. A line whose worker
    // was not started has nothing to join.
    if (line->worker.joinable()) line->worker.join();
}

}  // namespace kaltry::gateway

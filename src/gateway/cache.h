// The cache of a line: each mapped block cut into segments, one driver
// request each (at most a block of the driver's: 16 words, 256 bits; a
// 32-bit value is never cut), each with its values, when they were read
// and how that read ended. Guarded by the line's mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/gateway_map.h"

namespace kaltry::gateway {

// The driver's block limits with its shipped MaxBits (request kind 9).
constexpr int kSegmentWords = 16;
constexpr int kSegmentBits = 256;

struct Segment {
    int block = 0;    // index into GatewayMap::blocks
    int station = 0;  // index into the line's stations
    int offset = 0;   // of its first controller element in the block
    int count = 0;    // controller elements (1 for the text)
    // What the latest read left.
    bool valid = false;       // values read once at least
    uint32_t stampMs = 0;     // when the values were read
    int32_t status = 0;       // of the latest read (0 good)
    uint8_t exception = 0;    // the Modbus exception of a failed read
    uint64_t generation = 0;  // reads that ended
    bool pending = false;     // a read is asked for or on the line
    bool demanded = false;    // a client waits for it
    bool onLine = false;      // handed to the driver, its outcome not yet taken
    uint32_t nextPollMs = 0;  // of a block in a poll group
};

struct BlockValues {
    std::vector<uint16_t> elements;  // controller registers, or bits as 0/1
    std::string text;                // the text area
};

// The segments of one block (appended to *segments).
void PlanSegments(const GatewayMap& map, int block, int station, std::vector<Segment>* segments);

// Whether the segment's values may be served at `nowMs`.
bool Fresh(const Segment& segment, int maxAgeMs, uint32_t nowMs);

}  // namespace kaltry::gateway

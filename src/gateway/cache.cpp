#include "gateway/cache.h"

#include "tool/block_plan.h"

namespace kaltry::gateway {

void PlanSegments(const GatewayMap& map, int block, int station, std::vector<Segment>* segments) {
    const MapBlock& b = map.blocks[static_cast<size_t>(block)];
    Segment segment;
    segment.block = block;
    segment.station = station;
    if (b.area == Area::kText) {
        segment.count = 1;
        segments->push_back(segment);
        return;
    }
    // The plan of a careful host: the driver's block sizes, and bit 0
    // alone when more bits follow it (the driver's address rule). 16 words
    // are a whole number of 32-bit values.
    const bool bits = b.area == Area::kBits;
    for (const tool::Block& planned : tool::PlanBlocks(bits ? tool::Area::kBits : tool::Area::kWords, b.regAddress,
                                                       ControllerElements(b), bits ? kSegmentBits : kSegmentWords)) {
        segment.offset = planned.offset;
        segment.count = planned.count;
        segments->push_back(segment);
    }
}

bool Fresh(const Segment& segment, int maxAgeMs, uint32_t nowMs) {
    return segment.valid && segment.status == 0 && nowMs - segment.stampMs <= static_cast<uint32_t>(maxAgeMs);
}

}  // namespace kaltry::gateway

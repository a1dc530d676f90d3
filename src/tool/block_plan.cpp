#include "tool/block_plan.h"

#include <algorithm>

namespace kaltry::tool {
namespace {

// STX, station (2), "010", command (3), letter, address (4), ",", count,
// checksum (2), ETX, CR.
constexpr int kCommandFrame = 1 + 2 + 3 + 3 + 1 + 4 + 1 + 2 + 2 + 1 + 1;
// STX, four characters, "OK", checksum (2), ETX, CR.
constexpr int kAnswerFrame = 1 + 4 + 2 + 2 + 1 + 1;

}  // namespace

bool SplitsBitZero(Area area, int32_t address, int count) { return area == Area::kBits && address == 0 && count > 1; }

std::vector<Block> PlanBlocks(Area area, int32_t address, int count, int limit) {
    int frameLimit = area == Area::kBits ? kFrameBitLimit : kFrameWordLimit;
    int size = limit > 0 ? std::min(limit, frameLimit) : frameLimit;
    std::vector<Block> blocks;
    int offset = 0;
    if (SplitsBitZero(area, address, count)) {
        blocks.push_back(Block{0, 1, 0});
        offset = 1;
    }
    while (offset < count) {
        int n = std::min(size, count - offset);
        // A block of several bits never starts at 0: the split above took it.
        blocks.push_back(Block{address + offset, n, offset});
        offset += n;
    }
    return blocks;
}

int RequestLineCharacters(Area area, bool write, int count) {
    bool bits = area == Area::kBits;
    int countField = bits ? 3 : 2;
    int data = bits ? count : 4 * count;
    int command = kCommandFrame - 2 + countField + (write ? 1 + data : 0);
    int answer = kAnswerFrame + (write ? 0 : data);
    return command + answer;
}

int LineTimeMs(int characters, uint32_t baud, int dataBits, bool parity, int stopBits) {
    if (baud == 0) return 0;
    long bits = static_cast<long>(characters) * (1 + dataBits + (parity ? 1 : 0) + stopBits);
    return static_cast<int>((bits * 1000 + baud - 1) / baud);
}

}  // namespace kaltry::tool

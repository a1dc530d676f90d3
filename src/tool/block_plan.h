// How one read or write of the command becomes the requests a careful host
// hands the driver.
//
// - Block limits: a request moves at most the elements that request kind 9
//   reports for its area (16 words and 256 bits with the shipped MaxBits),
//   and never more than one frame can carry (99 words, 512 bits).
// - Bits at address 0: for a bit request of more than one element at
//   address 0 the driver puts address 1 on the line (and shifts a read's
//   answer by one place), which on a controller that numbers its bits from
//   0 reads and writes the neighbouring bits. Such an access is split: bit
//   0 alone, then the rest from bit 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/register_ref.h"

namespace kaltry::tool {

constexpr int kFrameWordLimit = 99;  // two decimal digits of count on the line
constexpr int kFrameBitLimit = 512;  // an answer must fit the driver's 600 characters

struct Block {
    int32_t address;
    int count;
    int offset;  // of its first element in the whole access
};

// The blocks of `count` elements from `address`; `limit` is the driver's
// (kind 9) for the area and direction, 0 or less when unknown.
std::vector<Block> PlanBlocks(Area area, int32_t address, int count, int limit);
// Whether PlanBlocks split off bit 0 for the driver's address rule.
bool SplitsBitZero(Area area, int32_t address, int count);

// The characters a request and its answer put on the line, and the time
// they take at the line's speed (start bit, data bits, parity, stop bits
// per character), in milliseconds.
int RequestLineCharacters(Area area, bool write, int count);
int LineTimeMs(int characters, uint32_t baud, int dataBits, bool parity, int stopBits);

}  // namespace kaltry::tool

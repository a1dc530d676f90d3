// How a read or write of the command is cut into the driver's requests.
#include "tool/block_plan.h"

#include <gtest/gtest.h>

namespace kaltry::tool {
namespace {

struct PlanCase {
    Area area;
    int32_t address;
    int count;
    int limit;
    std::vector<std::vector<int>> blocks;  // address, count, offset
};

TEST(BlockPlan, BlocksKeepToTheLimitAndBitZeroGoesAlone) {
    const PlanCase cases[] = {
        {Area::kWords, 100, 4, 16, {{100, 4, 0}}},
        {Area::kWords, 100, 40, 16, {{100, 16, 0}, {116, 16, 16}, {132, 8, 32}}},
        {Area::kWords, 0, 3, 16, {{0, 3, 0}}},                                    // the rule is for bits only
        {Area::kWords, 10, 200, 0, {{10, 99, 0}, {109, 99, 99}, {208, 2, 198}}},  // unknown: the frame's limit
        {Area::kWords, 10, 120, 500, {{10, 99, 0}, {109, 21, 99}}},               // never past the frame
        {Area::kBits, 0, 1, 256, {{0, 1, 0}}},
        {Area::kBits, 0, 2, 256, {{0, 1, 0}, {1, 1, 1}}},
        {Area::kBits, 0, 16, 256, {{0, 1, 0}, {1, 15, 1}}},
        {Area::kBits, 0, 300, 256, {{0, 1, 0}, {1, 256, 1}, {257, 43, 257}}},
        {Area::kBits, 1, 16, 256, {{1, 16, 0}}},
        {Area::kBits, 20, 600, 512, {{20, 512, 0}, {532, 88, 512}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + " " + std::to_string(c.count));
        std::vector<Block> blocks = PlanBlocks(c.area, c.address, c.count, c.limit);
        ASSERT_EQ(blocks.size(), c.blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].address, c.blocks[i][0]) << i;
            EXPECT_EQ(blocks[i].count, c.blocks[i][1]) << i;
            EXPECT_EQ(blocks[i].offset, c.blocks[i][2]) << i;
            // No block the driver would move to address 1.
            EXPECT_FALSE(c.area == Area::kBits && blocks[i].address == 0 && blocks[i].count > 1);
        }
        EXPECT_EQ(SplitsBitZero(c.area, c.address, c.count), c.area == Area::kBits && c.address == 0 && c.count > 1);
    }
}

TEST(BlockPlan, LineTimeOfARequestAndItsAnswer) {
    // A read of 99 words: a 21-character command and a 407-character answer.
    EXPECT_EQ(RequestLineCharacters(Area::kWords, false, 99), 21 + 407);
    EXPECT_EQ(RequestLineCharacters(Area::kWords, false, 2), 21 + 19);
    // A bit read of 16 at I0 (22 characters) and its answer of 16 bits.
    EXPECT_EQ(RequestLineCharacters(Area::kBits, false, 16), 22 + 27);
    // Writes carry their data; the answer is the bare acknowledgement.
    EXPECT_EQ(RequestLineCharacters(Area::kWords, true, 2), 30 + 11);
    // 428 characters of 10 bits at 1200 baud: 3.57 s.
    EXPECT_EQ(LineTimeMs(428, 1200, 8, false, 1), 3567);
    EXPECT_EQ(LineTimeMs(100, 9600, 7, true, 2), 115);  // 11 bits a character
}

}  // namespace
}  // namespace kaltry::tool

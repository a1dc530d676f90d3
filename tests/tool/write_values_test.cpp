// What --verify says when the registers read back differ.
#include "tool/write_values.h"

#include <gtest/gtest.h>

namespace kaltry::tool {
namespace {

TEST(WriteValues, ReadBackDifferencesAreNamedByRegister) {
    RegisterRef words{-1, Area::kWords, 100};
    // Words and bits travel in separate lists, with the unused pair left empty; equal lists give
    // an empty message.
    EXPECT_EQ(CompareReadBack(words, {1, 2, 3}, {}, {1, 2, 3}, {}), "");
    EXPECT_EQ(CompareReadBack(words, {1, 2, 3}, {}, {1, 7, 3}, {}), "D101 wrote 0x0002, read 0x0007");
    // All twelve registers differ: D100 to D107 are named, and the other four are only counted.
    std::vector<uint16_t> wrote(12, 0);
    std::vector<uint16_t> read(12, 1);
    std::string many = CompareReadBack(words, wrote, {}, read, {});
    EXPECT_NE(many.find("D107 wrote 0x0000, read 0x0001; and 4 more"), std::string::npos) << many;
    RegisterRef bits{-1, Area::kBits, 20};
    // Bits are shown as plain digits, and index 1 from 20 is I21.
    EXPECT_EQ(CompareReadBack(bits, {}, {1, 0}, {}, {1, 1}), "I21 wrote 0, read 1");
}

}  // namespace
}  // namespace kaltry::tool

// The echo of our own frame, dropped before the driver sees the answer; a
// line without echo loses nothing.
#include "hostemu/echo_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hostemu {
namespace {

const std::string kFrame =
    "\x02"
    "01010WRDD0100,02"
    "6F\x03\r";
const std::string kAnswer =
    "\x02"
    "0101OK01640165"
    "2A\x03\r";

// Feeds the pieces in order and returns what passed.
std::string Pass(EchoFilter* filter, const std::vector<std::string>& pieces, int* drops) {
    std::string passed;
    *drops = 0;
    for (const std::string& piece : pieces) {
        char out[4096 + kEchoFrameBytes];
        bool dropped = false;
        int n = FilterEcho(filter, piece.data(), static_cast<int>(piece.size()), out, &dropped);
        passed.append(out, static_cast<size_t>(n));
        if (dropped) ++*drops;
    }
    return passed;
}

TEST(EchoFilter, DropsTheFrameComingBackInAnyPiecesAndKeepsTheAnswer) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::string passed;
        int drops;
    };
    const Case cases[] = {
        {"echo then answer in one read", {kFrame + kAnswer}, kAnswer, 1},
        {"echo cut anywhere",
         {kFrame.substr(0, 3), kFrame.substr(3, 9), kFrame.substr(12) + kAnswer.substr(0, 4), kAnswer.substr(4)},
         kAnswer,
         1},
        {"character by character", {}, kAnswer, 1},
        {"no echo: the answer shares the frame's first five characters",
         {kAnswer.substr(0, 5), kAnswer.substr(5)},
         kAnswer,
         0},
        {"noise before the answer", {"~~" + kAnswer}, "~~" + kAnswer, 0},
        {"a frame that is not ours",
         {"\x02"
          "02010WRD" +
          kAnswer},
         "\x02"
         "02010WRD" +
             kAnswer,
         0},
    };
    for (const Case& c : cases) {
        EchoFilter filter{};
        ExpectEcho(&filter, kFrame.data(), static_cast<int>(kFrame.size()));
        std::vector<std::string> pieces = c.pieces;
        if (pieces.empty()) {
            for (char ch : kFrame + kAnswer) pieces.emplace_back(1, ch);
        }
        int drops = 0;
        EXPECT_EQ(Pass(&filter, pieces, &drops), c.passed) << c.what;
        EXPECT_EQ(drops, c.drops) << c.what;
        EXPECT_EQ(filter.framesDropped, c.drops) << c.what;
    }
}

TEST(EchoFilter, LooksForEachFrameOnceAndForgetsAnUnfinishedEcho) {
    EchoFilter filter{};
    int drops = 0;
    ExpectEcho(&filter, kFrame.data(), static_cast<int>(kFrame.size()));
    // A second copy after the answer is not an echo any more.
    EXPECT_EQ(Pass(&filter, {kFrame + kAnswer + kFrame}, &drops), kAnswer + kFrame);
    // Half an echo, then the next frame is written: the half is stale.
    ExpectEcho(&filter, kFrame.data(), static_cast<int>(kFrame.size()));
    EXPECT_EQ(Pass(&filter, {kFrame.substr(0, 8)}, &drops), "");
    ExpectEcho(&filter, kFrame.data(), static_cast<int>(kFrame.size()));
    EXPECT_EQ(Pass(&filter, {kFrame + kAnswer}, &drops), kAnswer);
    EXPECT_EQ(filter.framesDropped, 2);
    // Nothing looked for: everything passes.
    EchoFilter idle{};
    EXPECT_EQ(Pass(&idle, {kFrame}, &drops), kFrame);
}

}  // namespace
}  // namespace hostemu

// The progress line of a long read or write: its text, fitted to the
// terminal's width.
#include <gtest/gtest.h>

#include <string>

#include "tool/progress_bar.h"

namespace kaltry::tool {
namespace {

TEST(ProgressLine, ShowsTheBlocksDoneOfTheTotalAndTheRate) {
    EXPECT_EQ(ProgressLine("read D0 10000", 143, 286, 2.0, 100),
              "read D0 10000  [############------------]  143/286 blocks  71.5 blocks/s");
    EXPECT_EQ(ProgressLine("write D0 1000", 0, 29, 0.0, 100),
              "write D0 1000  [------------------------]  0/29 blocks  0.0 blocks/s");
    EXPECT_EQ(ProgressLine("read D0 10000", 286, 286, 4.0, 100),
              "read D0 10000  [########################]  286/286 blocks  71.5 blocks/s");
}

// A narrower terminal gets a shorter bar, then none, and the line never
// reaches the last column (the terminal would wrap it).
TEST(ProgressLine, FitsTheTerminal) {
    for (int columns : {80, 60, 50, 40, 20, 2, 1}) {
        SCOPED_TRACE(columns);
        std::string line = ProgressLine("read D0 10000", 100, 286, 1.5, columns);
        EXPECT_LT(static_cast<int>(line.size()), columns > 1 ? columns : 1);
    }
    EXPECT_EQ(ProgressLine("read D0 10000", 143, 286, 2.0, 60),
              "read D0 10000  [#####------]  143/286 blocks  71.5 blocks/s");
    EXPECT_EQ(ProgressLine("read D0 10000", 143, 286, 2.0, 50), "read D0 10000  143/286 blocks  71.5 blocks/s");
}

}  // namespace
}  // namespace kaltry::tool

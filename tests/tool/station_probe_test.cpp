// discover's waits: short once the line shows how fast stations answer,
// longer again when an answer comes late.
#include "tool/station_probe.h"

#include <gtest/gtest.h>

namespace kaltry::tool {
namespace {

ProbeOutcome Answer(ProbeResult result, int station, int turnaroundMs) {
    return ProbeOutcome{result, station, "", turnaroundMs, 20};
}

TEST(StationProbe, TheWaitFollowsTheAnswers) {
    struct Step {
        int probed;
        ProbeOutcome outcome;
        int wait;  // after it
    };
    // From the longest wait, 50 ms.
    const Step steps[] = {
        {0, Answer(ProbeResult::kSilent, 0, 0), 50},   // nothing yet: the longest wait
        {1, Answer(ProbeResult::kAnswer, 1, 4), 14},   // 3 x 4 + 2
        {2, Answer(ProbeResult::kNoise, 2, 1), 14},    // noise teaches nothing
        {3, Answer(ProbeResult::kAnswer, 3, 2), 14},   // a faster one does not shorten it
        {4, Answer(ProbeResult::kError, 4, 6), 20},    // an ER answer is a station too: slower, longer
        {6, Answer(ProbeResult::kAnswer, 5, 30), 40},  // station 5 answering while 6 is asked: doubled
        {7, Answer(ProbeResult::kAnswer, 6, 30), 50},  // and again, up to the longest
        {8, Answer(ProbeResult::kAnswer, 8, 0), 50},
    };
    int wait = 50;
    int slowest = -1;
    for (const Step& step : steps) {
        wait = NextProbeWait(wait, 50, step.probed, step.outcome, &slowest);
        EXPECT_EQ(wait, step.wait) << "after station " << step.probed;
    }
    // A fast line: never below the shortest wait.
    slowest = -1;
    EXPECT_EQ(NextProbeWait(50, 50, 1, Answer(ProbeResult::kAnswer, 1, 0), &slowest), kShortestProbeWaitMs);
}

}  // namespace
}  // namespace kaltry::tool

// Whether a device's reads keep to an adapter's latency timer.
#include <gtest/gtest.h>

#include "monitor/quantum.h"

namespace {

// Notes reads at known intervals in a QuantumWatch and compares the step that QuantisedStep finds,
// where 0 means none.
TEST(Quantum, ReadsInStepsOfALatencyTimerAreFound) {
    struct Case {
        const char* name;
        std::vector<int64_t> intervals;  // between reads, microseconds
        int64_t step;
    };
    // The 16 ms intervals are one, two or three steps long, up to 100 microseconds off.
    const Case cases[] = {
        {"UsbAdapterAt16Ms", {16000, 16100, 32050, 15950, 16000, 48000}, 16000},
        {"OneMsTimer", {1000, 1000, 2000, 1000}, 0},
        {"ALinesOwnTiming", {5300, 12100, 7700, 9100, 20400, 3300}, 0},
        {"TooFewReads", {16000}, 0},
    };
    for (const Case& c : cases) {
        kaltry::monitor::QuantumWatch watch;
        int64_t at = 1000000;
        kaltry::monitor::NoteRead(watch, at);
        // A lone interval is not repeated, or it would no longer be too few.
        for (int round = 0; round < (c.intervals.size() > 1 ? 5 : 1); ++round) {
            for (int64_t interval : c.intervals) kaltry::monitor::NoteRead(watch, at += interval);
        }
        EXPECT_EQ(kaltry::monitor::QuantisedStep(watch), c.step) << c.name;
    }
}

}  // namespace

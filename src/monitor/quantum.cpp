#include "monitor/quantum.h"

namespace kaltry::monitor {
namespace {

constexpr int64_t kEnoughIntervals = 20;
constexpr Micros kSlack = 1000;  // a read is taken a little after the adapter hands on

}  // namespace

void NoteRead(QuantumWatch& watch, Micros at) {
    if (watch.lastRead >= 0) {
        const Micros interval = at - watch.lastRead;
        if (interval > 0 && interval < 1000000) {
            watch.intervals += 1;
            for (int i = 0; i < 4; ++i) {
                const Micros step = kQuantumSteps[i];
                const Micros off = interval % step;
                if (interval + kSlack >= step && (off <= kSlack || step - off <= kSlack)) watch.onStep[i] += 1;
            }
        }
    }
    watch.lastRead = at;
}

Micros QuantisedStep(const QuantumWatch& watch) {
    if (watch.intervals < kEnoughIntervals) return 0;
    for (int i = 0; i < 4; ++i) {
        // Nine of ten intervals on the step: a line's own timing is not that regular.
        if (watch.onStep[i] * 10 >= watch.intervals * 9) return kQuantumSteps[i];
    }
    return 0;
}

}  // namespace kaltry::monitor

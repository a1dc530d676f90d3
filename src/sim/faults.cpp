/*
 * Decides when a fault rule takes effect. RuleMatches tests station and command without changing
 * anything, while TakeOpportunity advances the counts in the caller's FaultState, so it must be
 * called just once per opportunity.
 */
#include "sim/faults.h"

#include <cstring>

namespace kaltry::sim {

namespace {

// The order must follow the FaultKind values, because both lookups convert between index and kind.
constexpr const char* kKindNames[kFaultKindCount] = {"silence", "checksum", "error", "pieces", "stray",
                                                     "fewer",   "more",     "noise", "split",  "stale"};

}  // namespace

// `firing` counts from 1: with at 3 and step 2 the offsets are 3, 5, 7.
int SplitOffset(const FaultRule& rule, int firing) { return rule.at + rule.step * (firing - 1); }

bool CanStillFire(const FaultRule& rule, const FaultState& state) { return rule.times <= 0 || state.fired < rule.times; }

bool TakeOpportunity(const FaultRule& rule, FaultState& state, Random& random) {
    ++state.opportunities;
    if (!CanStillFire(rule, state) || state.opportunities <= rule.after) return false;
    bool fires;
    if (rule.probability > 0.0) {
        fires = NextUnit(random) < rule.probability;
    } else {
        // With after 2 and every 3, opportunities 5, 8 and 11 fire.
        const int counted = state.opportunities - rule.after;
        fires = rule.every <= 1 || counted % rule.every == 0;
    }
    if (fires) ++state.fired;
    return fires;
}

bool RuleMatches(const FaultRule& rule, int station, const char* command) {
    if (rule.station != kAnyStation && rule.station != station) return false;
    return rule.command[0] == '\0' || std::strncmp(rule.command, command, 3) == 0;
}

const char* FaultKindName(FaultKind kind) { return kKindNames[static_cast<int>(kind)]; }

bool FaultKindFromName(const char* name, FaultKind* kind) {
    for (int i = 0; i < kFaultKindCount; ++i) {
        if (std::strcmp(name, kKindNames[i]) == 0) {
            *kind = static_cast<FaultKind>(i);
            return true;
        }
    }
    return false;
}

}  // namespace kaltry::sim

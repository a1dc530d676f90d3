// Faults on demand: rules that change or suppress answers, and noise on an
// idle line.
//
// A rule applies to the frames of one station (or of every station on the
// line) and optionally of one command. Each frame it applies to is an
// opportunity; for line noise, each quiet period is one. The rule skips its
// first `after` opportunities, then fires on every `every`-th one (every
// one when `every` is 0 or 1), or at random with `probability` when that is
// above 0 (a draw from the line's seeded generator), at most `times` times
// (no limit when 0).
#pragma once

#include <cstdint>
#include <string>

#include "sim/random.h"
#include "sim/sim_time.h"

namespace kaltry::sim {

enum class FaultKind : uint8_t {
    Silence,      // no answer; the command is not carried out
    BadChecksum,  // the answer's checksum is off by one
    ErrorAnswer,  // "ER" with `code`; the command is not carried out
    Pieces,       // the answer in `pieces` parts with `gap` between them
    StrayBefore,  // the character `stray` before the STX
    FewerValues,  // one value fewer (BRD, WRD, WRR answered "OK")
    MoreValues,   // one value more (BRD, WRD, WRR answered "OK")
    IdleNoise,    // `length` random characters after `period` of quiet
    SplitAt,      // the answer in two parts, cut `at` characters in, `gap` between them
    Stale,        // the answer sent again, `gap` after it: stale bytes behind the answer
};

constexpr int kFaultKindCount = 10;
constexpr int kAnyStation = -1;

struct FaultRule {
    FaultKind kind = FaultKind::Silence;
    int station = kAnyStation;
    char command[4] = "";  // "" for every command
    int after = 0;
    int every = 0;
    double probability = 0.0;
    int times = 0;
    uint8_t code = 0x02;     // ErrorAnswer
    int pieces = 3;          // Pieces: 2 or more
    Micros gap = 20 * kMillisecond;
    char stray = '~';        // StrayBefore
    Micros period = 50 * kMillisecond;  // IdleNoise
    int length = 4;          // IdleNoise
    int at = 1;              // SplitAt: where the first cut falls
    int step = 0;            // SplitAt: how much further each later cut falls
};

// What a rule has done so far on one line.
struct FaultState {
    int opportunities;
    int fired;
    Micros lastNoise;  // IdleNoise: end of its last quiet period
};

constexpr uint32_t FaultBit(FaultKind kind) { return 1u << static_cast<unsigned>(kind); }

// Where a split answer is cut the nth time (from 1) the rule fires: at +
// step * (n - 1) characters in. A cut at 0 or at the answer's length or
// beyond leaves the answer whole.
int SplitOffset(const FaultRule& rule, int firing);

// Counts one opportunity of the rule and says whether it fires.
bool TakeOpportunity(const FaultRule& rule, FaultState& state, Random& random);
// False once the rule has fired `times` times.
bool CanStillFire(const FaultRule& rule, const FaultState& state);

// Whether a rule applies to a frame of this station and command.
bool RuleMatches(const FaultRule& rule, int station, const char* command);

const char* FaultKindName(FaultKind kind);
bool FaultKindFromName(const char* name, FaultKind* kind);

// Reads a rule from text such as "station=1,kind=silence,every=3". Keys:
// kind (silence, checksum, error, pieces, stray, fewer, more, noise, split,
// stale), station (a number or "any"), command (three letters), after,
// every, probability (0 to 1), times, code (hexadecimal), pieces, gap (ms),
// char (a character or 0xHH), period (ms), length, at, step. Times in
// milliseconds may have a fraction. False with a message naming the bad part.
bool ParseFaultText(const std::string& text, FaultRule* rule, std::string* error);
// The rule as such a text, for logs.
std::string DescribeFault(const FaultRule& rule);

}  // namespace kaltry::sim

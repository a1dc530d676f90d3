// Checks of the driver fuzz targets that can be switched on and off.
//
// A check that holds the driver to a behaviour still being mended starts
// off in checks.cpp, so that the bounded runs stay green, and is turned on
// there when the mend is in. The environment variable KALTRY_FUZZ_CHECKS
// changes them for one run: a comma separated list of names, each with "+"
// (on) or "-" (off) in front, or "+all". Example:
// KALTRY_FUZZ_CHECKS=-fresh-answers,-whole-bit-answers.
#pragma once

namespace fuzz {

enum class Check {
    // A read, write or probe succeeds only with characters that arrived after
    // its frame was written: no early burst, no characters left over from an
    // earlier exchange.
    kFreshAnswers,
    // A bit read succeeds only when its answer carries at least count bits.
    kWholeBitAnswers,
    // The trace routine that kind 15 carries is never called as a completion
    // routine (kind 15 for a port that is not open).
    kRefusedTraceHook,
    // Requests without the block their kind needs (null data, a null port
    // record or address text, units without a unit table) get a status.
    kNullBlocks,
    // A station text outside 0 to 255 is refused at registration.
    kStationRange,
    kCount
};

void LoadChecks();  // from KALTRY_FUZZ_CHECKS; prints what is on
bool Enabled(Check check);

}  // namespace fuzz

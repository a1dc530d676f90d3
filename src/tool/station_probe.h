// Asking one station after another for its information text on a line of
// our own, for discover: the frames are composed and the answers read with
// the driver's frame codec, but sent straight to the channel, so that a
// silent station costs only the frame's line time and a short wait instead
// of the driver's poll tick and response time-out.
#pragma once

#include <cstdint>
#include <string>

#include "kaltry/kaltry.h"

namespace kaltry::tool {

enum class ProbeResult : uint8_t {
    kAnswer,  // a good answer ("OK", checksum right) from some station
    kError,   // a good "ER" answer: a controller is there, it refused INF
    kNoise,   // characters that make no good answer (another speed or framing, or a collision)
    kSilent,  // nothing came
    kFailed,  // the line failed (the device went away)
};

struct ProbeOutcome {
    ProbeResult result;
    int station;       // of the answer: the probed one, or an earlier one answering late
    std::string text;  // the information text
    int turnaroundMs;  // from the frame's end on the line to the answer's first character
    int characters;    // received
};

struct ProbeLine {
    ChannelHandle channel = -1;
    uint32_t baud = 9600;
    int characterUs = 1042;  // line time of one character
};

// Opens the line with the settings word (the channel kind must be
// registered). Returns 0 or the channel's status.
int16_t OpenProbeLine(const std::string& device, uint16_t settings, uint32_t baud, int bitsPerCharacter,
                      ProbeLine* line);
void CloseProbeLine(ProbeLine* line);

// The wait for the next station's answer after `outcome` to the probe of
// `station`: three times the slowest turnaround answered so far (*slowest,
// -1 before any) but at least kShortestProbeWaitMs; twice as long after an
// answer that came late (another station's); never more than longestMs.
constexpr int kShortestProbeWaitMs = 5;
int NextProbeWait(int waitMs, int longestMs, int station, const ProbeOutcome& outcome, int* slowest);

// Sends the information request to `station` and waits for the answer's
// first character up to waitMs after the frame has left, then for as long
// as characters keep coming, but no longer than the longest answer takes
// on the line.
ProbeOutcome ProbeStation(ProbeLine& line, int station, int waitMs);

}  // namespace kaltry::tool

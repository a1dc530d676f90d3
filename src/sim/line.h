// One serial line with one or more controller stations: the simulator core.
//
// The core knows no transport. The caller hands it the characters the host
// wrote, with the time they arrived (Feed); the core finds the command
// frames in them (STX ... ETX CR; anything before an STX is dropped, and a
// new STX starts a new frame), carries the commands out and queues the
// answers. Each answer character has the moment it has been completely sent
// (or, with a receive FIFO, the moment its chunk has; see emission.h):
// the answer starts `turnaround` after the command's last character (or
// after the previous answer) and its characters follow at `baud`, ten bits
// each. The caller asks when the next character is due (NextEmission) and
// takes the characters due by a time (Poll), so a test can deliver them at
// exact virtual times and a real-time runner can write them at theirs.
//
// Which frames get no answer:
//   - frames whose station digits cannot be read, and frames for a station
//     the line does not have: silent, so several stations can share a line;
//   - frames hit by the silence fault.
// Every other frame is answered, with "ER" and a code (command.h) when its
// checksum does not match (kCodeChecksum), its fixed "010" is missing or a
// field is malformed (kCodeFormat), the command is unknown (kCodeCommand),
// the registers are out of range (kCodeRange) or write data is bad
// (kCodeData).
//
// Nothing is allocated after InitLine. A Line is not thread-safe: call its
// routines from one thread (or under one lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/answer.h"
#include "sim/emission.h"
#include "sim/faults.h"
#include "sim/random.h"
#include "sim/sim_time.h"
#include "sim/station.h"

namespace kaltry::sim {

struct LineConfig {
    std::vector<int> stations{1};
    uint32_t baud = 9600;                   // 0 sends each answer at once
    Micros turnaround = 5 * kMillisecond;   // from the command's CR to the answer's first character
    uint64_t seed = 1;                      // for random faults and noise
    std::vector<FaultRule> faults;
    bool pattern = false;                   // FillPattern every station
    std::string info;                       // empty: each station's default text
    // The receiving UART's FIFO: characters handed over together, 1 (each
    // on its own) to kChunkLimit; see emission.h.
    int lineFifo = 1;
    // The command's own time on the line: each character the host wrote is
    // taken as arriving when the line, at `baud`, would have carried it
    // (after the one before it), not when the transport handed it over; a
    // pseudo-terminal hands a whole command over at once. The answer then
    // starts `turnaround` after that paced CR.
    bool commandTime = false;
};

enum class FrameOutcome : uint8_t {
    Answered,
    Silenced,      // a silence fault
    OtherStation,  // a station the line does not have
    Unreadable,    // no readable station digits
    Dropped,       // the answer did not fit in the emission queue
};

// One complete frame and what became of it, for observers.
struct Exchange {
    Micros at;                 // arrival of the frame's CR
    int station;               // -1 when unreadable
    const char* frame;         // STX to CR
    int frameLength;
    const char* answer;        // as queued, stray character included; null when none
    int answerLength;
    FrameOutcome outcome;
    uint32_t faults;           // FaultBit of every fault applied
    Micros answerEnd;          // when its last character has been sent
};

using ExchangeObserver = void (*)(void* context, const Exchange& exchange);

struct LineStats {
    int64_t frames;        // complete frames, STX to ETX CR
    int64_t answers;       // answers queued
    int64_t errorAnswers;  // of which "ER"
    int64_t badChecksums;  // frames answered kCodeChecksum
    int64_t otherStation;
    int64_t unreadable;
    int64_t discarded;     // characters outside frames, of cut-off and of overlong frames
    int64_t dropped;       // answers lost for lack of room
    int64_t faultsFired;
    int64_t noiseBursts;
};

constexpr int kFrameLimit = 2048;  // longer frames are dropped

struct Line {
    LineConfig config;
    std::vector<Station> stations;
    std::vector<FaultState> faultStates;  // one per config.faults entry
    Random random;
    char input[kFrameLimit];
    int inputLength;                      // 0 outside a frame
    char answer[kAnswerFrameLimit];       // the answer being composed
    EmissionQueue output;
    Micros lastInput;                     // arrival of the last character, for quiet periods
    Micros inputCarried;                  // with commandTime: when the line has carried the last one
    LineStats stats;
    ExchangeObserver observer;
    void* observerContext;
};

// Sets the line up (stations in config order, areas cleared or patterned,
// faults armed); `now` starts the first quiet period.
void InitLine(Line& line, const LineConfig& config, Micros now = 0);
void SetObserver(Line& line, ExchangeObserver observer, void* context);

// The station with that address, or null.
Station* FindStation(Line& line, int address);

// Characters the host wrote, all arriving at `now`; any fragmentation.
void Feed(Line& line, const char* bytes, int length, Micros now);

// When the next character will have been sent: kNever when nothing is
// queued and no noise is armed; at or before `now` when one is due.
Micros NextEmission(const Line& line, Micros now);

// Moves the characters due by `now` into `out` (at most `capacity`) and
// returns their number. Noise whose quiet period has passed by `now` is
// queued first.
int Poll(Line& line, Micros now, char* out, int capacity);

}  // namespace kaltry::sim

// Pairing and flags: a tapped line's segments, in the order they ended,
// become annotated frames (for a trace), exchanges (a command and its
// answer, or its time-out) and the figures of each station.
//
// An answer belongs to the command before it when it ends within the
// time-out after that command's last character; a command that no good
// answer followed has timed out, and the same command sent again right
// after it is a retransmission. An answer with a bad checksum is flagged
// and answers nothing (a host would drop it), as does one that comes with
// no command waiting.
//
// A tapped device that goes away (an outage mark) and comes back (a back
// mark): a command waiting for its answer while a device is away, or sent
// while one is, that no answer followed was cut by the outage, not timed
// out: no controller can be blamed for it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "monitor/frame_info.h"
#include "monitor/segment.h"

namespace kaltry::monitor {

enum NoteFlag : uint32_t {
    kFlagRetransmission = 1u << 0,  // a command sent again after a time-out
    kFlagTimeout = 1u << 1,         // a command that no good answer followed
    kFlagUnsolicited = 1u << 2,     // an answer with no command waiting
    kFlagBadChecksum = 1u << 3,
    kFlagGarbage = 1u << 4,     // characters outside any frame
    kFlagPartial = 1u << 5,     // a frame that never ended
    kFlagLongGap = 1u << 6,     // a gap between two characters longer than the limit
    kFlagMalformed = 1u << 7,   // a command a controller would refuse (its code in commandCode)
    kFlagLate = 1u << 8,        // an answer that came after the time-out
    kFlagWrongCount = 1u << 9,  // an answer with another number of values than asked for
    kFlagOutage = 1u << 10,     // a partial frame cut by its device going away; the outage marks
};

// The names of the flags that are set, joined by ",": "retransmission,timeout".
std::string FlagNames(uint32_t flags);

struct FrameNote {
    int64_t number = 0;  // 1 for the first segment of the line, as a capture numbers its packets
    Segment segment;
    FrameInfo info;
    Direction direction = Direction::kUnknown;
    Micros sincePrevious = -1;   // from the previous segment's last character to this one's first
    Micros response = -1;        // a paired answer: from its command's last character to its own
    int64_t requestNumber = 0;   // a paired answer: its command's number
    std::string requestCommand;  // a paired answer: its command ("WRD", ...)
    uint32_t flags = 0;
};

struct RegisterValue {
    char area;  // 'D' or 'I'
    int address;
    int value;
};

// One command and what became of it, or one answer no command waited for.
struct ExchangeRecord {
    int64_t number = 0;        // the command's (or the lone answer's) segment number
    int64_t answerNumber = 0;  // the answer's, when one came
    Micros at = 0;             // its first character
    int station = -1;
    std::string command;  // "WRD", ...; "" for a lone answer
    std::string request;  // the command's characters between STX and the checksum
    std::string outcome;  // "ok", "er", "timeout", "outage" (cut by an outage), "unsolicited"
    int code = -1;        // after "ER"
    Micros response = -1;
    bool retransmission = false;
    bool badChecksum = false;  // an answer with a bad checksum came for it
    bool longGap = false;      // in the command or its answer
    bool wrongCount = false;
    std::vector<RegisterValue> values;  // read, or written and acknowledged
};

struct RegisterSeen {
    int value;
    Micros at;  // the answer that carried it (or acknowledged the write)
};

struct StationStats {
    int64_t commands = 0;
    int64_t answers = 0;  // good answers to a command, OK or ER
    int64_t timeouts = 0;
    int64_t cut = 0;  // exchanges cut by an outage
    int64_t retransmissions = 0;
    int64_t badChecksums = 0;
    int64_t unsolicited = 0;
    std::map<int, int64_t> errorCodes;  // code -> answers
    std::vector<Micros> responses;
    Micros lastPoll = -1;  // first character of the latest command that was not a retransmission
    int64_t cycles = 0;
    Micros cycleTotal = 0;
    std::map<std::pair<char, int>, RegisterSeen> registers;
};

struct LineFigures {
    int64_t frames = 0;
    int64_t garbage = 0;  // runs of characters outside frames
    int64_t garbageBytes = 0;
    int64_t partial = 0;
    int64_t longGaps = 0;
    int64_t unknown = 0;  // whole frames that are neither a command nor an answer
    int64_t late = 0;
    int64_t outages = 0;     // a tapped device went away
    Micros outageTotal = 0;  // the time without it, over the outages that ended
};

struct TrackerConfig {
    Micros gapLimit = 10000;  // a longer gap inside a frame is flagged
    Micros timeout = 1000000;
    bool devicePerDirection = false;  // two devices, one for each direction
};

struct Tracker {
    TrackerConfig config;
    int64_t segments = 0;
    Micros start = -1;           // the first character seen
    Micros lastSeen = -1;        // the last character seen
    Micros previousLast = -1;    // of the previous segment
    bool waiting = false;        // a command waits for its answer
    FrameNote command;           // that command
    ExchangeRecord open;         // its exchange so far
    bool openCut = false;        // a device was away while it waited
    std::map<int, Micros> away;  // the tapped devices away now, and since when
    std::string timedOut;        // the characters of the command that timed out just before, for retransmissions
    std::map<int, StationStats> stations;
    LineFigures line;
    // The directions of the frames seen on each device (bit 0 commands,
    // bit 1 answers): a device that carries one direction only (one
    // adapter per wire) lends it to its garbage and unreadable frames.
    std::map<int, uint8_t> sourceDirections;
};

Tracker MakeTracker(const TrackerConfig& config);

// One segment; its annotated frame goes to *notes, exchanges it ends to
// *exchanges (either may be null).
void TrackSegment(Tracker& tracker, const Segment& segment, std::vector<FrameNote>* notes,
                  std::vector<ExchangeRecord>* exchanges);
// The clock has reached `now`: a command waiting longer than the time-out
// has timed out.
void TrackTime(Tracker& tracker, Micros now, std::vector<ExchangeRecord>* exchanges);
// The end of the input: a command still waiting has timed out.
void FinishTracking(Tracker& tracker, std::vector<ExchangeRecord>* exchanges);

// The 95th percentile (nearest rank) of a station's response times.
Micros Percentile95(std::vector<Micros> values);

}  // namespace kaltry::monitor

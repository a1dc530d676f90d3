/*
 * Plays the controller's end of a serial line. Feed gathers characters into frames and passes each
 * finished one to HandleFrame, which finds the station; AnswerFrame checks and serves the command,
 * lets the fault rules alter the answer and queues it with its sending times. Poll adds idle-line
 * noise that has come due and hands out the characters whose time has come. Answers and noise
 * share one output queue, whose lastAt keeps them from overlapping, and one random generator, so
 * the order of calls affects the draws. InitLine must come first.
 */
#include "sim/line.h"

#include <algorithm>
#include <cstring>

#include "sim/answer.h"
#include "sim/command.h"
#include "sim/serve.h"
#include "sim/wire_text.h"

namespace kaltry::sim {

namespace {

// The faults chosen for one frame, with the rule that set each kind.
struct FaultPick {
    uint32_t mask;
    // These point into line.config.faults, so a pick is valid only while that vector is unchanged.
    const FaultRule* rule[kFaultKindCount];
    int firing[kFaultKindCount];  // how often that rule has fired, this time included
};

bool Has(const FaultPick& pick, FaultKind kind) { return (pick.mask & FaultBit(kind)) != 0; }

FaultPick PickFaults(Line& line, int station, const char* command, bool valuesAnswer) {
    FaultPick pick{};
    for (size_t i = 0; i < line.config.faults.size(); ++i) {
        const FaultRule& rule = line.config.faults[i];
        if (rule.kind == FaultKind::IdleNoise || !RuleMatches(rule, station, command)) continue;
        const bool needsValues = rule.kind == FaultKind::FewerValues || rule.kind == FaultKind::MoreValues;
        // Comes before TakeOpportunity, so an answer without values does not use up one of the
        // rule's opportunities.
        if (needsValues && !valuesAnswer) continue;
        if (!TakeOpportunity(rule, line.faultStates[i], line.random)) continue;
        const int kind = static_cast<int>(rule.kind);
        // When several rules of one kind fire on a frame, the first in configuration order
        // supplies the parameters. The later ones still count as fired.
        if (pick.rule[kind] == nullptr) {
            pick.rule[kind] = &rule;
            pick.firing[kind] = line.faultStates[i].fired;
        }
        pick.mask |= FaultBit(rule.kind);
        ++line.stats.faultsFired;
    }
    return pick;
}

void Notify(Line& line, const Exchange& exchange) {
    if (line.observer != nullptr) line.observer(line.observerContext, exchange);
}

// Queues the answer whole, in pieces with gaps, or cut in two, and once
// more behind itself for the stale fault; false when it does not fit.
bool QueueAnswer(Line& line, const char* text, int length, Micros start, const FaultPick& pick) {
    const FaultRule* pieces = pick.rule[static_cast<int>(FaultKind::Pieces)];
    const FaultRule* split = pick.rule[static_cast<int>(FaultKind::SplitAt)];
    const FaultRule* stale = pick.rule[static_cast<int>(FaultKind::Stale)];
    // Room for everything, the stale copy included, is checked before the first run is queued, so
    // an answer is never left half in the queue.
    if ((stale != nullptr ? 2 * length : length) > FreeRoom(line.output)) return false;
    // A split takes precedence when a pieces rule fired on the same frame.
    if (split != nullptr) {
        const int cut = SplitOffset(*split, pick.firing[static_cast<int>(FaultKind::SplitAt)]);
        if (cut > 0 && cut < length) {
            QueueRun(line.output, text, cut, start, line.config.baud);
            QueueRun(line.output, text + cut, length - cut, line.output.lastAt + split->gap, line.config.baud);
        } else {
            QueueRun(line.output, text, length, start, line.config.baud);
        }
    } else {
        const int count = pieces != nullptr ? std::min(pieces->pieces, length) : 1;
        int offset = 0;
        for (int k = 0; k < count; ++k) {
            // The remainder goes to the first pieces, one character each: 20 characters in 3
            // pieces become 7, 7 and 6.
            const int size = length / count + (k < length % count ? 1 : 0);
            QueueRun(line.output, text + offset, size, start, line.config.baud);
            offset += size;
            // QueueRun has moved lastAt to the end of this piece, so the gap is counted from
            // there.
            start = line.output.lastAt + (pieces != nullptr ? pieces->gap : 0);
        }
    }
    if (stale != nullptr) QueueRun(line.output, text, length, line.output.lastAt + stale->gap, line.config.baud);
    return true;
}

// The checks and the command of a frame for one of the line's stations.
void AnswerFrame(Line& line, Station& station, const char* frame, int length, Exchange& exchange) {
    AnswerBody body{};
    Command command{};
    bool served = false;
    int code = 0;
    int sent = 0;
    // The frame ends with two checksum digits, ETX and CR, so the digits start at length - 4. The
    // sum covers the length - 5 characters between STX and them. HandleFrame's minimum of 7 keeps
    // both ranges inside the frame.
    if (!ReadHex(frame + length - 4, 2, &sent) || sent != TextSum(frame + 1, length - 5)) {
        code = kCodeChecksum;
        ++line.stats.badChecksums;
    } else if (length < 10 || std::memcmp(frame + 3, "010", 3) != 0) {
        code = kCodeFormat;
    } else {
        code = ParseCommand(frame + 6, length - 10, &command);
    }
    if (code != 0) {
        SetError(body, static_cast<uint8_t>(code));
    } else if (CarriesValues(command.kind)) {
        // Served early because the fewer and more rules apply only to a good answer with values,
        // which is known only after serving. Other commands wait until silence and error faults
        // are ruled out, since those must keep them from being carried out.
        ServeCommand(station, command, &body);  // reads change nothing
        served = true;
    }

    char name[4] = "";
    // Taken from the raw frame, not from the parsed command, so a rule for one command also
    // matches a frame with a bad checksum. 13 is the shortest frame that holds a name: 6
    // characters before it, 3 of its own and 4 after.
    if (length >= 13) std::memcpy(name, frame + 6, 3);
    const bool valuesAnswer = served && body.ok;
    const FaultPick pick = PickFaults(line, station.address, name, valuesAnswer);
    exchange.faults = pick.mask;
    if (Has(pick, FaultKind::Silence)) {
        exchange.outcome = FrameOutcome::Silenced;
        return;
    }
    if (Has(pick, FaultKind::ErrorAnswer)) {
        SetError(body, pick.rule[static_cast<int>(FaultKind::ErrorAnswer)]->code);
    } else if (code == 0 && !served) {
        ServeCommand(station, command, &body);
    }
    if (Has(pick, FaultKind::FewerValues)) AdjustValueCount(station, command, body, -1);
    if (Has(pick, FaultKind::MoreValues)) AdjustValueCount(station, command, body, +1);

    AnswerShape shape{};
    shape.badChecksum = Has(pick, FaultKind::BadChecksum);
    shape.stray = Has(pick, FaultKind::StrayBefore);
    if (shape.stray) shape.strayCharacter = pick.rule[static_cast<int>(FaultKind::StrayBefore)]->stray;
    char* answer = line.answer;
    const int answerLength = ComposeAnswer(station.address, body, shape, answer, kAnswerFrameLimit);
    // An answer waits for the turnaround and for whatever is still being sent, whichever ends
    // later.
    const Micros start = std::max(exchange.at + line.config.turnaround, line.output.lastAt);
    if (answerLength == 0 || !QueueAnswer(line, answer, answerLength, start, pick)) {
        ++line.stats.dropped;
        exchange.outcome = FrameOutcome::Dropped;
        return;
    }
    ++line.stats.answers;
    if (!body.ok) ++line.stats.errorAnswers;
    exchange.outcome = FrameOutcome::Answered;
    // Points into the line's one answer buffer, which the next answer overwrites; an observer that
    // keeps the text must copy it.
    exchange.answer = answer;
    exchange.answerLength = answerLength;
    // The end of the last character queued, so gaps and a stale copy are included.
    exchange.answerEnd = line.output.lastAt;
}

// A complete frame, STX to CR.
void HandleFrame(Line& line, const char* frame, int length, Micros now) {
    ++line.stats.frames;
    Exchange exchange{};
    exchange.at = now;
    exchange.station = -1;
    exchange.frame = frame;
    exchange.frameLength = length;
    int address = 0;
    Station* station = nullptr;
    // STX, two station digits, two checksum digits, ETX and CR make 7, the least AnswerFrame can
    // work on.
    if (length < 7 || !ReadHex(frame + 1, 2, &address)) {
        ++line.stats.unreadable;
        exchange.outcome = FrameOutcome::Unreadable;
    } else if ((station = FindStation(line, address)) == nullptr) {
        exchange.station = address;
        ++line.stats.otherStation;
        exchange.outcome = FrameOutcome::OtherStation;
    } else {
        exchange.station = address;
        AnswerFrame(line, *station, frame, length, exchange);
    }
    Notify(line, exchange);
}

// When a noise rule's current quiet period ends.
Micros NoiseDue(const Line& line, size_t rule) {
    // Input, output and the rule's own last period each restart the quiet. lastAt may lie ahead of
    // the clock, which puts noise after an answer still being sent.
    const Micros quietSince = std::max({line.lastInput, line.output.lastAt, line.faultStates[rule].lastNoise});
    return quietSince + line.config.faults[rule].period;
}

bool NoiseArmed(const Line& line, size_t rule) {
    const FaultRule& fault = line.config.faults[rule];
    return fault.kind == FaultKind::IdleNoise && CanStillFire(fault, line.faultStates[rule]);
}

// Noise never holds STX, ETX or CR, so it can neither start nor end a frame.
void QueueNoise(Line& line, const FaultRule& rule, Micros start) {
    static const char kNoise[] = "\x00\x7F\xFF!#$%&*+-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_abcdefghijklmnopqrstuvwxyz|~";
    // sizeof counts the NUL inside the table, where strlen would stop; the 1 taken off is the
    // literal's closing NUL.
    constexpr uint32_t kNoiseCount = sizeof kNoise - 1;
    char burst[1000];
    const int length = std::min(rule.length, static_cast<int>(sizeof burst));
    for (int i = 0; i < length; ++i) burst[i] = kNoise[NextBelow(line.random, kNoiseCount)];
    if (QueueRun(line.output, burst, length, start, line.config.baud)) ++line.stats.noiseBursts;
}

void RunNoise(Line& line, Micros now) {
    for (size_t i = 0; i < line.config.faults.size(); ++i) {
        // Catches up on periods that ended since the last poll: with a period of 50 ms, quiet from
        // 0 and no firing, a poll at 120 ms handles 50 and 100 and stops at 150. The limit of 64
        // ends the loop even when a period of 0 leaves the due time where it is.
        for (int round = 0; round < 64 && NoiseArmed(line, i); ++round) {
            const Micros due = NoiseDue(line, i);
            if (due > now) break;
            // Set whether or not the rule fires; otherwise the same quiet period would count as
            // another opportunity.
            line.faultStates[i].lastNoise = due;
            if (TakeOpportunity(line.config.faults[i], line.faultStates[i], line.random)) {
                ++line.stats.faultsFired;
                QueueNoise(line, line.config.faults[i], due);
            }
        }
    }
}

}  // namespace

// Also clears the observer, so SetObserver has to come after it. faultStates runs parallel to
// config.faults, index by index.
void InitLine(Line& line, const LineConfig& config, Micros now) {
    line.config = config;
    line.stations.assign(config.stations.size(), Station{});
    for (size_t i = 0; i < config.stations.size(); ++i) {
        InitStation(line.stations[i], config.stations[i]);
        if (config.pattern) FillPattern(line.stations[i]);
        if (!config.info.empty()) SetInfo(line.stations[i], config.info.c_str());
    }
    line.faultStates.assign(config.faults.size(), FaultState{0, 0, now});
    line.random = MakeRandom(config.seed);
    line.inputLength = 0;
    InitEmissionQueue(line.output, config.lineFifo);
    line.output.lastAt = now;
    line.lastInput = now;
    line.inputCarried = now;
    line.stats = LineStats{};
    line.observer = nullptr;
    line.observerContext = nullptr;
}

void SetObserver(Line& line, ExchangeObserver observer, void* context) {
    line.observer = observer;
    line.observerContext = context;
}

// The pointer leads into line.stations and does not survive another InitLine. With a duplicate
// address the first station wins.
Station* FindStation(Line& line, int address) {
    for (Station& station : line.stations) {
        if (station.address == address) return &station;
    }
    return nullptr;
}

void Feed(Line& line, const char* bytes, int length, Micros now) {
    if (length > 0) line.lastInput = std::max(line.lastInput, now);
    const bool paced = line.config.commandTime && line.config.baud > 0;
    // Paced input is timed as if it crossed the wire at the line's speed. A batch that arrives
    // while an earlier one is still being carried starts after it: carried until 30 ms and fed at
    // 10 ms, it starts at 30.
    const Micros start = paced ? std::max(line.inputCarried, now) : now;
    if (paced) line.inputCarried = CharacterEnd(start, length - 1, line.config.baud);
    for (int i = 0; i < length; ++i) {
        const char c = bytes[i];
        const Micros at = paced ? CharacterEnd(start, i, line.config.baud) : now;
        if (c == kStx) {
            line.stats.discarded += line.inputLength;  // a frame cut off by a new one
            line.input[0] = c;
            line.inputLength = 1;
            continue;
        }
        if (line.inputLength == 0) {
            ++line.stats.discarded;
            continue;
        }
        // An overlong frame is dropped whole, this character included, and what follows is
        // discarded until the next STX.
        if (line.inputLength == kFrameLimit) {
            line.stats.discarded += line.inputLength + 1;
            line.inputLength = 0;
            continue;
        }
        line.input[line.inputLength++] = c;
        // CR ends a frame only right after ETX. The buffer already starts with STX, so inputLength
        // is at least 2 here and the index is valid.
        if (c == kCr && line.input[line.inputLength - 2] == kEtx) {
            const int frameLength = line.inputLength;
            line.inputLength = 0;
            HandleFrame(line, line.input, frameLength, at);
        }
    }
}

Micros NextEmission(const Line& line, Micros now) {
    (void)now;
    Micros next = NextCharacterTime(line.output);
    // Noise can wait: its quiet period starts no earlier than the end of the queued output.
    if (next != kNever) return next;
    for (size_t i = 0; i < line.config.faults.size(); ++i) {
        // The rule may not fire then, so a caller must accept a Poll that returns nothing; that
        // Poll still counts the opportunity and moves the period on.
        if (NoiseArmed(line, i)) next = std::min(next, CharacterEnd(NoiseDue(line, i), 0, line.config.baud));
    }
    return next;
}

int Poll(Line& line, Micros now, char* out, int capacity) {
    // Noise goes first, so that its characters already due leave in this same call.
    RunNoise(line, now);
    return TakeDue(line.output, now, out, capacity);
}

}  // namespace kaltry::sim

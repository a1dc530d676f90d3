/*
 * Follows the exchanges on a tapped line: a command frame opens one, and an answer, a time-out or
 * the next command ends it. TrackSegment takes the segments in order, notes what each one is,
 * keeps the line's figures and passes complete frames to TrackCommand or TrackAnswer. The two
 * share the open exchange, the command that opened it and timedOut, the bytes of a command that
 * went unanswered. TrackTime lets time-outs show while the line is silent, and FinishTracking
 * closes what is still open at the end.
 */
#include "monitor/tracker.h"

#include <algorithm>
#include <vector>

#include "codec/parse.h"
#include "sim/wire_text.h"

namespace kaltry::monitor {
namespace {

struct FlagName {
    uint32_t flag;
    const char* name;
};

// The order here is the order of the names in FlagNames' text, whatever the bit values are:
// retransmission and long-gap together give "retransmission,long-gap".
constexpr FlagName kFlagNames[] = {
    {kFlagRetransmission, "retransmission"},
    {kFlagTimeout, "timeout"},
    {kFlagUnsolicited, "unsolicited"},
    {kFlagBadChecksum, "bad-checksum"},
    {kFlagGarbage, "garbage"},
    {kFlagPartial, "partial"},
    {kFlagLongGap, "long-gap"},
    {kFlagMalformed, "malformed"},
    {kFlagLate, "late"},
    {kFlagWrongCount, "wrong-count"},
    {kFlagOutage, "outage"},
};

// The answer as the receive path hands it to the codec: NUL-terminated.
std::vector<char> AnswerText(const Segment& answer) {
    std::vector<char> text(answer.bytes.begin(), answer.bytes.end());
    text.push_back('\0');
    return text;
}

// What an "OK" answer says about the registers its command named: the
// values it read, or those the command wrote. False when a read's answer
// carries another number of values than the command asked for.
bool AnsweredValues(const FrameNote& request, const Segment& answer, std::vector<RegisterValue>* values) {
    const sim::Command& command = request.info.command;
    // The parsed command's own data pointer was cleared by ClassifySegment, so the write data is
    // found again from its offset in the stored characters.
    const char* data = request.info.dataAt >= 0 ? request.segment.bytes.c_str() + request.info.dataAt : "";
    std::vector<char> text = AnswerText(answer);
    int32_t errorFlag = 0;
    switch (command.kind) {
        case sim::CommandKind::WordRead:
        case sim::CommandKind::RandomRead: {
            uint16_t words[kWordAreaValues];
            const int n = DecodeWordResponse(text.data(), words, &errorFlag);
            // The count is compared before any value is stored, so a command for 4 words answered
            // with 3 leaves the list empty.
            if (errorFlag != 0 || n != command.count) return false;
            for (int i = 0; i < n; ++i) {
                const int address =
                    command.kind == sim::CommandKind::WordRead ? command.address + i : command.itemAddress[i];
                values->push_back(RegisterValue{'D', address, words[i]});
            }
            return true;
        }
        case sim::CommandKind::BitRead: {
            // Rounded up to whole words: 20 bits need (20 + 15) / 16 = 2. Bit 17 is then read from
            // word 1, position 1.
            std::vector<uint16_t> words(static_cast<size_t>((command.count + 15) / 16));
            // The frame's own address: the bits are those it names.
            const AnswerLayout layout = LocateAnswer(AnswerText(answer).data(), DataText::kHex);
            DecodeBitResponse(text.data(), words.data(), static_cast<int16_t>(command.count), command.address,
                              &errorFlag);
            // The answer holds one data character per bit, so its length is the number of bits.
            // Only the length may be used here: the text that layout was located in was a
            // temporary and is gone.
            if (errorFlag != 0 || layout.length != command.count) return false;
            for (int i = 0; i < command.count; ++i) {
                values->push_back(RegisterValue{'I', command.address + i, (words[i / 16] >> (i % 16)) & 1});
            }
            return true;
        }
        case sim::CommandKind::WordWrite:
            for (int i = 0; i < command.count; ++i) {
                int value = 0;
                // Four hexadecimal digits per word, so the third value starts at data + 8. The
                // result of ReadHex is not looked at, because the caller comes here only for
                // commands that parsed with code 0.
                sim::ReadHex(data + 4 * i, 4, &value);
                values->push_back(RegisterValue{'D', command.address + i, value});
            }
            return true;
        case sim::CommandKind::BitWrite:
            for (int i = 0; i < command.count; ++i) {
                values->push_back(RegisterValue{'I', command.address + i, data[i] == '1' ? 1 : 0});
            }
            return true;
        case sim::CommandKind::RandomWrite:
            for (int i = 0; i < command.count; ++i) {
                values->push_back(RegisterValue{'D', command.itemAddress[i], command.itemValue[i]});
            }
            return true;
        case sim::CommandKind::Info: return true;
    }
    return true;
}

void Emit(ExchangeRecord record, std::vector<ExchangeRecord>* exchanges) {
    if (exchanges != nullptr) exchanges->push_back(std::move(record));
}

void EndWithTimeout(Tracker& tracker, std::vector<ExchangeRecord>* exchanges) {
    // Callers need not check first: without an open exchange nothing is counted and timedOut keeps
    // its value.
    if (!tracker.waiting) return;
    tracker.waiting = false;
    StationStats& station = tracker.stations[tracker.open.station];
    (tracker.openCut ? station.cut : station.timeouts) += 1;
    // Kept for two later decisions: whether the next command is a repeat of this one, and whether
    // a stray answer is late or unsolicited.
    tracker.timedOut = tracker.command.segment.bytes;
    tracker.open.outcome = tracker.openCut ? "outage" : "timeout";
    tracker.openCut = false;
    Emit(std::move(tracker.open), exchanges);
    tracker.open = ExchangeRecord{};
}

void TrackCommand(Tracker& tracker, FrameNote& note, std::vector<ExchangeRecord>* exchanges) {
    // This has to come before the comparison below: it moves a still unanswered command into
    // timedOut, which is how a repeat is recognised even when it arrives before the time-out has
    // run out.
    EndWithTimeout(tracker, exchanges);
    const Segment& segment = note.segment;
    const bool again = !tracker.timedOut.empty() && tracker.timedOut == segment.bytes;
    // Only the command directly after an unanswered one can be a retransmission, and from here on
    // an answer belongs to the new command.
    tracker.timedOut.clear();
    StationStats& station = tracker.stations[note.info.station];
    station.commands += 1;
    if (again) {
        note.flags |= kFlagRetransmission;
        station.retransmissions += 1;
    } else {
        // Repeats are left out, since they would shorten the poll cycle. New commands to a station
        // at 0, 100 and 200 ms make 2 cycles with a total of 200 ms.
        if (station.lastPoll >= 0) {
            station.cycles += 1;
            station.cycleTotal += segment.first - station.lastPoll;
        }
        station.lastPoll = segment.first;
    }
    if (note.info.commandCode != 0) note.flags |= kFlagMalformed;
    tracker.waiting = true;
    // While a device is away its answer may go unheard, so an exchange opened now ends as an
    // outage if no answer is seen.
    tracker.openCut = !tracker.away.empty();
    tracker.command = note;
    ExchangeRecord& open = tracker.open;
    open = ExchangeRecord{};
    open.number = note.number;
    open.at = segment.first;
    open.station = note.info.station;
    open.command.assign(note.info.name, 3);
    // Leaves out the STX and the last four characters, the checksum digits with ETX and CR: of a
    // 14-character frame, the 9 from offset 1 to 9 remain.
    const size_t bodyEnd = segment.bytes.size() >= 5 ? segment.bytes.size() - 4 : segment.bytes.size();
    open.request = segment.bytes.substr(1, bodyEnd - 1);
    open.retransmission = again;
    open.longGap = (note.flags & kFlagLongGap) != 0;
}

void TrackAnswer(Tracker& tracker, FrameNote& note, std::vector<ExchangeRecord>* exchanges) {
    const Segment& segment = note.segment;
    // A damaged answer does not end the exchange; a good one may still follow before the time-out.
    // While a command is open its station is charged, because the station digits of the damaged
    // frame may be wrong themselves.
    if (!note.info.checksumOk) {
        note.flags |= kFlagBadChecksum;
        const int station = tracker.waiting ? tracker.open.station : note.info.station;
        tracker.stations[station].badChecksums += 1;
        if (tracker.waiting) tracker.open.badChecksum = true;
        return;
    }
    // The answer itself can reveal that the time is up, when no TrackTime call came in between.
    // Ending the exchange here fills timedOut, so the next test files the answer as late. A delay
    // exactly equal to the time-out still matches.
    if (tracker.waiting && segment.last - tracker.command.segment.last > tracker.config.timeout) {
        EndWithTimeout(tracker, exchanges);
    }
    if (!tracker.waiting && !tracker.timedOut.empty()) {
        // The answer to the command that has just timed out.
        note.flags |= kFlagLate;
        tracker.line.late += 1;
        return;
    }
    // Neither open nor timed out means that the last command, if there was one, already has its
    // answer. A second answer to it therefore lands here.
    if (!tracker.waiting) {
        note.flags |= kFlagUnsolicited;
        tracker.stations[note.info.station].unsolicited += 1;
        ExchangeRecord lone;
        lone.number = note.number;
        lone.at = segment.first;
        lone.station = note.info.station;
        lone.outcome = "unsolicited";
        lone.code = note.info.errorCode;
        lone.longGap = (note.flags & kFlagLongGap) != 0;
        Emit(std::move(lone), exchanges);
        return;
    }
    ExchangeRecord& open = tracker.open;
    StationStats& station = tracker.stations[open.station];
    // Measured from the last character of the command to the last of the answer, so the time the
    // answer takes on the line is included.
    note.response = segment.last - tracker.command.segment.last;
    note.requestNumber = tracker.command.number;
    note.requestCommand = open.command;
    station.answers += 1;
    station.responses.push_back(note.response);
    open.response = note.response;
    open.answerNumber = note.number;
    open.longGap = open.longGap || (note.flags & kFlagLongGap) != 0;
    if (note.info.ok) {
        open.outcome = "ok";
        // The values are worked out only for a command that the simulator's parser accepted. If
        // the counts differ, the exchange is still "ok", but the register table stays as it was.
        if (tracker.command.info.commandCode == 0 && !AnsweredValues(tracker.command, segment, &open.values)) {
            open.values.clear();
            open.wrongCount = true;
            note.flags |= kFlagWrongCount;
        }
        for (const RegisterValue& value : open.values) {
            station.registers[{value.area, value.address}] = RegisterSeen{value.value, segment.last};
        }
    } else {
        open.outcome = "er";
        open.code = note.info.errorCode;
        station.errorCodes[note.info.errorCode] += 1;
    }
    tracker.waiting = false;
    tracker.openCut = false;
    Emit(std::move(open), exchanges);
    open = ExchangeRecord{};
}

void TrackOutage(Tracker& tracker, FrameNote& note, std::vector<ExchangeRecord>* exchanges) {
    const Segment& segment = note.segment;
    note.flags |= kFlagOutage;
    // What timed out by the mark's moment did so with the devices as they
    // were until then (a replay sees the same as the live run did).
    TrackTime(tracker, segment.last, exchanges);
    // On a back mark openCut is left set, so an exchange that was open during the outage still
    // counts as cut if it ends without an answer.
    if (segment.kind == SegmentKind::kOutage) {
        tracker.away[segment.source] = segment.first;
        tracker.line.outages += 1;
        if (tracker.waiting) tracker.openCut = true;
    } else {
        tracker.away.erase(segment.source);
        tracker.line.outageTotal += segment.last - segment.first;
    }
}

}  // namespace

std::string FlagNames(uint32_t flags) {
    std::string text;
    for (const FlagName& entry : kFlagNames) {
        if ((flags & entry.flag) == 0) continue;
        if (!text.empty()) text += ",";
        text += entry.name;
    }
    return text;
}

Tracker MakeTracker(const TrackerConfig& config) {
    Tracker tracker;
    tracker.config = config;
    return tracker;
}

void TrackSegment(Tracker& tracker, const Segment& segment, std::vector<FrameNote>* notes,
                  std::vector<ExchangeRecord>* exchanges) {
    FrameNote note;
    note.number = ++tracker.segments;
    note.segment = segment;
    if (segment.kind == SegmentKind::kOutage || segment.kind == SegmentKind::kBack) {
        // No characters: the line's times and gaps go on from the last one heard.
        TrackOutage(tracker, note, exchanges);
        if (notes != nullptr) notes->push_back(std::move(note));
        return;
    }
    // Segments of different devices can overlap, so the earliest start and the latest end are kept
    // instead of simply taking the newest. For the same reason sincePrevious can be negative
    // beyond the -1 of the first segment.
    if (tracker.start < 0 || segment.first < tracker.start) tracker.start = segment.first;
    tracker.lastSeen = std::max(tracker.lastSeen, segment.last);
    note.sincePrevious = tracker.previousLast >= 0 ? segment.first - tracker.previousLast : -1;
    tracker.previousLast = std::max(tracker.previousLast, segment.last);
    note.info = ClassifySegment(segment);
    note.direction = DirectionOf(note.info.cls);
    // Bit 0 means that this device has carried commands, bit 1 answers. With a device per
    // direction, a value of 1 or 2 tells who wrote characters that cannot be classified; at 0 or 3
    // the direction stays unknown.
    uint8_t& seen = tracker.sourceDirections[segment.source];
    if (note.direction == Direction::kCommand) seen |= 1;
    if (note.direction == Direction::kAnswer) seen |= 2;
    if (note.direction == Direction::kUnknown && tracker.config.devicePerDirection && (seen == 1 || seen == 2)) {
        note.direction = seen == 1 ? Direction::kCommand : Direction::kAnswer;
    }
    // The flag must be set before the switch, because TrackCommand and TrackAnswer copy it into
    // the exchange.
    if (segment.kind != SegmentKind::kGarbage && segment.longestGap > tracker.config.gapLimit) {
        note.flags |= kFlagLongGap;
        tracker.line.longGaps += 1;
    }
    switch (segment.kind) {
        case SegmentKind::kGarbage:
            note.flags |= kFlagGarbage;
            tracker.line.garbage += 1;
            tracker.line.garbageBytes += static_cast<int64_t>(segment.bytes.size());
            break;
        // A partial frame neither opens nor ends an exchange; it appears in the notes and the
        // line's figures alone.
        case SegmentKind::kPartial:
            note.flags |= kFlagPartial | (segment.cut ? static_cast<uint32_t>(kFlagOutage) : 0u);
            tracker.line.partial += 1;
            break;
        case SegmentKind::kOutage:
        case SegmentKind::kBack: break;
        case SegmentKind::kFrame:
            tracker.line.frames += 1;
            if (note.info.cls == FrameClass::kCommand) {
                // A command with a wrong checksum is flagged but still opens an exchange, unlike
                // an answer, which is then not matched.
                if (!note.info.checksumOk) note.flags |= kFlagBadChecksum;
                TrackCommand(tracker, note, exchanges);
            } else if (note.info.cls == FrameClass::kAnswer) {
                TrackAnswer(tracker, note, exchanges);
            } else {
                tracker.line.unknown += 1;
            }
            break;
    }
    // The note is moved out last, after the tracking above has added its flags, response time and
    // request number.
    if (notes != nullptr) notes->push_back(std::move(note));
}

void TrackTime(Tracker& tracker, Micros now, std::vector<ExchangeRecord>* exchanges) {
    if (tracker.waiting && now - tracker.command.segment.last > tracker.config.timeout) {
        EndWithTimeout(tracker, exchanges);
    }
}

// Ends the open exchange whatever its age, so a command at the very end of the input counts as
// timed out or cut.
void FinishTracking(Tracker& tracker, std::vector<ExchangeRecord>* exchanges) { EndWithTimeout(tracker, exchanges); }

// Takes its own copy because it sorts, which leaves the caller's responses in order of arrival. An
// empty list gives -1.
Micros Percentile95(std::vector<Micros> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least 95 % of them at or below it.
    const size_t rank = (values.size() * 95 + 99) / 100;
    // The rank counts from 1 and is rounded up: 20 values give (1900 + 99) / 100 = 19, so index
    // 18, and a single value gives rank 1, index 0.
    return values[rank - 1];
}

}  // namespace kaltry::monitor

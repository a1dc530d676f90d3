/*
 * Turns the driver's trace events into counters per station and a short ring of answer notes, and
 * lays them out as diagnostic registers. A transmit event remembers its station on the line; the
 * next answer event is credited to that station and clears it, so an answer with no frame in
 * flight is dropped. InitHealth has to run first, because it sizes the vector of lines that later
 * calls index without a check.
 */
#include "gateway/health.h"

#include <cstring>

namespace kaltry::gateway {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int HexByte(const char* p) {
    int high = HexDigit(p[0]);
    int low = HexDigit(p[1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

LineHealth* LineOfPort(HealthBoard* board, int16_t port) {
    for (LineHealth& line : board->lines) {
        // The open flag is tested too, so a port number left in a closed line's entry does not
        // match.
        if (line.open && line.port == port) return &line;
    }
    return nullptr;
}

void NoteAnswer(StationHealth* health, uint32_t ms, int erCode) {
    health->answers[health->nextAnswer] = AnswerNote{ms, erCode};
    // Wraps after 8 notes: the ninth overwrites the first.
    health->nextAnswer = (health->nextAnswer + 1) % health->answers.size();
}

void Put32(uint32_t value, uint16_t* registers) {
    // High word first: 0x00012345 becomes 0x0001, 0x2345.
    registers[0] = static_cast<uint16_t>(value >> 16);
    registers[1] = static_cast<uint16_t>(value & 0xFFFF);
}

}  // namespace

void InitHealth(HealthBoard* board, const GatewayMap& map) {
    std::lock_guard<std::mutex> hold(board->mutex);
    board->lines.assign(map.lines.size(), LineHealth{});
    // The bare subscript creates the station's entry. RecordTrace only looks entries up, so frames
    // to a station without one are not counted.
    for (const MapUnit& unit : map.units) board->lines[static_cast<size_t>(unit.line)].stations[unit.station];
}

void RecordTrace(HealthBoard* board, const tool::TraceEvent& event) {
    if (event.label == nullptr) return;
    const char* label = event.label;
    std::lock_guard<std::mutex> hold(board->mutex);
    LineHealth* line = LineOfPort(board, event.port);
    if (line == nullptr) return;
    // A frame: STX and the station's two hex digits first.
    if (std::strcmp(label, "Transmit") == 0 || std::strcmp(label, "ReTransmit") == 0) {
        // A frame too short or without hex digits gives -1, the same value that stands for no
        // frame in flight.
        int station = event.length >= 3 ? HexByte(event.bytes + 1) : -1;
        line->sentStation = station;
        line->sentMs = event.ms;
        auto it = line->stations.find(station);
        if (it == line->stations.end()) return;
        ++it->second.frames;
        // A retransmission follows a time-out of the same frame.
        if (label[0] == 'R') ++it->second.timeouts;
        return;
    }
    auto it = line->stations.find(line->sentStation);
    if (it == line->stations.end()) return;
    StationHealth& health = it->second;
    if (std::strcmp(label, "OK RESPONSE") == 0) {
        // Unsigned subtraction, so the result stays right when the millisecond clock wraps between
        // frame and answer.
        health.responseMs = static_cast<int>(event.ms - line->sentMs);
        // The answer: STX, station, "01", then "OK" or "ER" and the code.
        int erCode = -1;
        // The code's two digits are bytes 7 and 8, hence at least 9 bytes.
        if (event.length >= 9 && event.bytes[5] == 'E' && event.bytes[6] == 'R') {
            ++health.erAnswers;
            erCode = HexByte(event.bytes + 7);
            health.lastErCode = erCode;
        }
        NoteAnswer(&health, event.ms, erCode);
        line->sentStation = -1;
    } else if (std::strcmp(label, "Bad Response") == 0) {
        ++health.badAnswers;
        NoteAnswer(&health, event.ms, -1);
        line->sentStation = -1;
    }
}

// RecordTrace counts a time-out only when it sees a retransmission, so the last one has to be
// added here. A frame sent, repeated once and never answered counts 1 there and 1 here.
void RecordFinalTimeout(HealthBoard* board, int line, int station) {
    std::lock_guard<std::mutex> hold(board->mutex);
    auto it = board->lines[static_cast<size_t>(line)].stations.find(station);
    if (it != board->lines[static_cast<size_t>(line)].stations.end()) ++it->second.timeouts;
}

void SetLinePort(HealthBoard* board, int line, int16_t port, bool open) {
    std::lock_guard<std::mutex> hold(board->mutex);
    LineHealth& health = board->lines[static_cast<size_t>(line)];
    health.port = port;
    health.open = open;
    // An answer traced after the change must not be credited to a frame sent before it.
    health.sentStation = -1;
}

void SetStationUp(HealthBoard* board, int line, int station, bool up) {
    std::lock_guard<std::mutex> hold(board->mutex);
    board->lines[static_cast<size_t>(line)].stations[station].up = up;
}

StationHealth HealthOf(HealthBoard* board, int line, int station) {
    std::lock_guard<std::mutex> hold(board->mutex);
    // Returns a copy made under the mutex, so the caller can read it at leisure without the lock.
    return board->lines[static_cast<size_t>(line)].stations[station];
}

bool LineOpen(HealthBoard* board, int line) {
    std::lock_guard<std::mutex> hold(board->mutex);
    return board->lines[static_cast<size_t>(line)].open;
}

int ErCodeOfAnswer(HealthBoard* board, int line, int station, uint32_t completedMs) {
    std::lock_guard<std::mutex> hold(board->mutex);
    const StationHealth& health = board->lines[static_cast<size_t>(line)].stations[station];
    const AnswerNote* latest = nullptr;
    for (const AnswerNote& note : health.answers) {
        // With completedMs 1000, a note at 990 gives 10 and is a candidate; one at 1005 gives
        // 0xFFFFFFFB, which is in the upper half of the range and is skipped as later. A note with
        // ms 0 is an unused slot.
        const uint32_t before = completedMs - note.ms;  // wraps for notes after completedMs
        if (note.ms == 0 || before >= 0x80000000u) continue;
        if (latest == nullptr || before < completedMs - latest->ms) latest = &note;
    }
    return latest != nullptr ? latest->erCode : -1;
}

void DiagnosticRegisters(const StationHealth& health, bool lineOpen, uint16_t* registers) {
    std::memset(registers, 0, sizeof(uint16_t) * kDiagCount);
    // A station counts as up only while its line is open, whatever its own flag says.
    registers[kDiagUp] = health.up && lineOpen ? 1 : 0;
    Put32(health.frames, registers + kDiagFrames);
    Put32(health.timeouts, registers + kDiagTimeouts);
    Put32(health.badAnswers, registers + kDiagBadChecksums);
    Put32(health.erAnswers, registers + kDiagErAnswers);
    registers[kDiagLastErCode] = static_cast<uint16_t>(health.lastErCode);
    // Held at 65535, since a plain cast would wrap a longer time to a small number.
    registers[kDiagResponseMs] = static_cast<uint16_t>(health.responseMs > 65535 ? 65535 : health.responseMs);
    registers[kDiagLineUp] = lineOpen ? 1 : 0;
}

}  // namespace kaltry::gateway

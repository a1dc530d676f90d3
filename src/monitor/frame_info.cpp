/*
 * Turns one cut segment into a FrameInfo. The framing, station digits and checksum are settled
 * first; then the text is tried as a command and, failing that, as an answer. Text that is neither
 * stays kUnknown but keeps the fields found so far. A wrong checksum does not stop the reading, so
 * a caller has to test checksumOk itself before it relies on the fields.
 */
#include "monitor/frame_info.h"

#include <cstring>
#include <vector>

#include "codec/frame_sum.h"
#include "codec/hex_digits.h"
#include "codec/parse.h"
#include "codec/wire.h"

namespace kaltry::monitor {
namespace {

int HexPair(const char* text) {
    if (!IsHexDigit(text[0]) || !IsHexDigit(text[1])) return -1;
    return static_cast<int>(HexValue(text[0]) << 4 | HexValue(text[1]));
}

// Nine characters guarantee that the three-letter name at offsets 6 to 8 is there, which
// ClassifySegment copies without another length test. Only the first of the letters is checked.
bool StartsCommand(const std::string& text) {
    return text.size() >= 9 && text.compare(3, wire::kFixedLength, wire::kFixedText) == 0 && text[6] >= 'A' &&
           text[6] <= 'Z';
}

}  // namespace

Direction DirectionOf(FrameClass cls) {
    switch (cls) {
        case FrameClass::kCommand: return Direction::kCommand;
        case FrameClass::kAnswer: return Direction::kAnswer;
        case FrameClass::kUnknown: return Direction::kUnknown;
    }
    return Direction::kUnknown;
}

const char* ErrorMeaning(int code) {
    const char* meaning = sim::AnswerCodeMeaning(code);
    return meaning != nullptr ? meaning : "unknown code";
}

FrameInfo ClassifySegment(const Segment& segment) {
    FrameInfo info;
    const std::string& text = segment.bytes;
    if (segment.kind == SegmentKind::kGarbage || text.size() < 3 || text[0] != wire::kStx) return info;
    info.station = HexPair(text.c_str() + 1);
    info.complete = segment.kind == SegmentKind::kFrame;
    const int length = static_cast<int>(text.size());
    // Between STX and the checksum, when the frame ended.
    int bodyEnd = length;
    if (info.complete && length >= 1 + wire::kTrailerLength) {
        bodyEnd = length - wire::kTrailerLength;
        // Digits that are not hexadecimal give -1, which can never equal a sum masked to 0..255,
        // so such a frame fails the check.
        info.checksumSent = HexPair(text.c_str() + bodyEnd);
        info.checksumSum = static_cast<int>(FrameSum(text.c_str() + 1, bodyEnd - 1) & 0xFF);
        info.checksumOk = info.checksumSent == info.checksumSum;
    }
    if (StartsCommand(text)) {
        info.cls = FrameClass::kCommand;
        std::memcpy(info.name, text.c_str() + 6, 3);
        const int bodyStart = 6;
        if (info.complete) {
            info.commandCode = sim::ParseCommand(text.c_str() + bodyStart, bodyEnd - bodyStart, &info.command);
            // An offset stays valid when the segment and its FrameInfo are copied together, as the
            // tracker does with the open command; a pointer would not.
            if (info.command.data != nullptr) info.dataAt = static_cast<int>(info.command.data - text.c_str());
            info.command.data = nullptr;
        } else {
            info.commandCode = sim::kCodeFormat;
        }
        return info;
    }
    // The codec reads an answer as the receive path hands it over: a
    // NUL-terminated text from the STX on.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    const AnswerLayout answer = LocateAnswer(copy.data(), DataText::kHex);
    if (answer.mark == AnswerMark::kNone) return info;
    info.cls = FrameClass::kAnswer;
    info.ok = answer.mark == AnswerMark::kOk;
    std::memcpy(info.name, info.ok ? wire::kOkMarker : wire::kErrorMarker, 2);
    // The text is taken while the local copy it was located in still exists.
    info.data.assign(answer.data, static_cast<size_t>(answer.length));
    if (!info.ok) info.errorCode = answer.code;
    return info;
}

}  // namespace kaltry::monitor

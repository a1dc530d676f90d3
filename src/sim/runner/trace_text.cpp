/*
 * Turns one exchange on a line into a single line of log text. DescribeExchange writes the line
 * number and time, passes the frame and any answer through PrintableFrame, and ends with the names
 * of the faults that applied. Nothing is kept between calls.
 */
#include "sim/runner/trace_text.h"

#include <cstdio>

#include "sim/wire_text.h"

namespace kaltry::sim {

std::string PrintableFrame(const char* text, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == static_cast<unsigned char>(kStx)) {
            out += "<STX>";
        } else if (c == static_cast<unsigned char>(kEtx)) {
            out += "<ETX>";
        } else if (c == static_cast<unsigned char>(kCr)) {
            out += "<CR>";
        } else if (c >= 0x20 && c < 0x7F && c != '<') {
            // '<' itself is written as <3C>, so a literal "<CR>" in the traffic cannot be mistaken
            // for the marker.
            out += static_cast<char>(c);
        } else {
            char hex[8];
            // The unsigned char keeps high bytes to two digits: 0xFF gives <FF>, not a
            // sign-extended value.
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        }
    }
    return out;
}

std::string DescribeExchange(int lineIndex, const Exchange& exchange) {
    char head[80];
    // Microseconds shown as milliseconds: 12345 gives "+12.345 ms".
    std::snprintf(head, sizeof head, "line %d +%.3f ms ", lineIndex, static_cast<double>(exchange.at) / 1000.0);
    std::string text = head;
    text += PrintableFrame(exchange.frame, exchange.frameLength);
    switch (exchange.outcome) {
        case FrameOutcome::Answered: text += " -> " + PrintableFrame(exchange.answer, exchange.answerLength); break;
        case FrameOutcome::Silenced: text += " -> (silent)"; break;
        case FrameOutcome::OtherStation: text += " -> (not our station)"; break;
        case FrameOutcome::Unreadable: text += " -> (no station)"; break;
        case FrameOutcome::Dropped: text += " -> (answer dropped: output queue full)"; break;
    }
    // Several faults can mark one exchange; they appear in the order of their kinds, not the order
    // they fired.
    for (int kind = 0; kind < kFaultKindCount; ++kind) {
        if (exchange.faults & FaultBit(static_cast<FaultKind>(kind))) {
            text += std::string(" [") + FaultKindName(static_cast<FaultKind>(kind)) + "]";
        }
    }
    return text;
}

}  // namespace kaltry::sim

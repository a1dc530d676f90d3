/*
 * Turns traced frames into text for a reader: control characters by name, printable runs in
 * quotes, the checksum recomputed and compared, and the raw bytes in hexadecimal below. DumpTrace
 * puts the parts together from the direction, AnnotateFrame and HexBytes, while
 * DescribeAnswerMarker looks separately at the marker of an answer. Nothing is kept between calls,
 * and damaged or cut frames are described rather than refused.
 */
#include "tool/frame_dump.h"

#include <cstdio>
#include <cstring>

namespace kaltry::tool {
namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kCr = 0x0D;

// Bytes from 0x80 up fail on either kind of char: as negative numbers below 0x20, or as numbers
// above 0x7E.
bool Printable(char c) { return c >= 0x20 && c < 0x7F; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Appends the characters from `from` up to but not including `to`. `quoted` tells whether a quoted
// run is open, so neighbouring printable characters share one pair of quotes.
void AppendAnnotated(std::string* out, const char* bytes, int from, int to) {
    bool quoted = false;
    for (int i = from; i < to; ++i) {
        char c = bytes[i];
        if (Printable(c)) {
            if (!quoted) {
                if (!out->empty()) *out += ' ';
                *out += '"';
                quoted = true;
            }
            if (c == '"' || c == '\\') *out += '\\';
            *out += c;
            continue;
        }
        if (quoted) {
            *out += '"';
            quoted = false;
        }
        if (!out->empty()) *out += ' ';
        if (c == kStx) {
            *out += "STX";
        } else if (c == kEtx) {
            *out += "ETX";
        } else if (c == kCr) {
            *out += "CR";
        } else {
            char name[8];
            // The cast keeps a negative char from widening to eight digits, which would not fit
            // the buffer.
            std::snprintf(name, sizeof name, "<0x%02X>", static_cast<unsigned char>(c));
            *out += name;
        }
    }
    if (quoted) *out += '"';
}

}  // namespace

std::string AnnotateFrame(const char* bytes, int length) {
    std::string out;
    if (length <= 0) return "(no characters)";
    int end = -1;  // index of the first ETX directly followed by CR
    for (int i = 0; i + 1 < length; ++i) {
        if (bytes[i] == kEtx && bytes[i + 1] == kCr) {
            end = i;
            break;
        }
    }
    int first = bytes[0] == kStx ? 1 : 0;
    // Two characters must stand between the start and the ETX to be the checksum. The test also
    // catches a missing ETX CR, where `end` is still -1.
    if (end < first + 2) {
        AppendAnnotated(&out, bytes, 0, length);
        out += "  (incomplete: no checksum and ETX CR)";
        return out;
    }
    AppendAnnotated(&out, bytes, 0, end - 2);
    unsigned sum = 0;
    // The STX and the checksum digits are left out. For "01010WRDD0100,02" the characters add up
    // to 882, which is 0x372, and the low byte 72 is what the frame must carry.
    for (int i = first; i < end - 2; ++i) sum += static_cast<unsigned char>(bytes[i]);
    sum &= 0xFF;
    int high = HexValue(bytes[end - 2]);
    int low = HexValue(bytes[end - 1]);
    char text[64];
    if (high < 0 || low < 0) {
        std::snprintf(text, sizeof text, " sum %c%c not hexadecimal, computed %02X", bytes[end - 2], bytes[end - 1], sum);
    } else if (static_cast<unsigned>(high * 16 + low) == sum) {
        std::snprintf(text, sizeof text, " sum %c%c ok", bytes[end - 2], bytes[end - 1]);
    } else {
        std::snprintf(text, sizeof text, " sum %c%c BAD, computed %02X", bytes[end - 2], bytes[end - 1], sum);
    }
    out += text;
    std::string tail;
    AppendAnnotated(&tail, bytes, end, length);
    out += ' ';
    out += tail;
    if (first == 0) out += "  (no STX first)";
    return out;
}

std::string HexBytes(const char* bytes, int length, int perLine, const std::string& indent) {
    std::string out;
    for (int i = 0; i < length; ++i) {
        // `perLine` must not be zero, as it divides here. The last line gets no newline.
        if (i % perLine == 0) {
            if (i > 0) out += '\n';
            out += indent;
        } else {
            out += ' ';
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(bytes[i]));
        out += hex;
    }
    return out;
}

const char* TraceDirection(const char* label) {
    if (label != nullptr && (std::strcmp(label, "Transmit") == 0 || std::strcmp(label, "ReTransmit") == 0)) {
        return "->";
    }
    return "<-";
}

std::string DescribeAnswerMarker(const char* bytes, int length) {
    // STX, four characters of station and sub-station, then the marker.
    constexpr int kMarkerAt = 5;
    if (bytes == nullptr || length < kMarkerAt + 2 || bytes[0] != kStx) return "";
    std::string marker(bytes + kMarkerAt, 2);
    if (marker == "OK") return "marker OK";
    if (marker != "ER") return "";
    int end = length;
    for (int i = kMarkerAt + 2; i + 1 < length; ++i) {
        if (bytes[i] == kEtx && bytes[i + 1] == kCr) {
            // In STX 0101 ER 07, two checksum digits, ETX, CR, the ETX is at index 11, so `end` is
            // 9 and the code is the two characters at 7 and 8.
            end = i - 2;  // before the checksum
            break;
        }
    }
    std::string code;
    // At most four characters are taken, which also bounds the code when no ETX CR was found.
    for (int i = kMarkerAt + 2; i < end && code.size() < 4; ++i) code += bytes[i];
    return "marker ER" + (code.empty() ? std::string() : ", code " + code) +
           ": an error answer (the driver's label names a well-formed answer, whatever its marker)";
}

std::string DumpTrace(const char* label, const char* bytes, int length) {
    char head[64];
    // Two characters of direction, a space, a label padded to 14 and a space make 18 columns, the
    // indent of the hexadecimal lines below.
    std::snprintf(head, sizeof head, "%s %-14s ", TraceDirection(label), label != nullptr ? label : "");
    std::string out = head;
    if (length <= 0) {
        out += "(no characters: what was collected is dropped)\n";
        return out;
    }
    out += AnnotateFrame(bytes, length);
    char count[32];
    std::snprintf(count, sizeof count, "  (%d bytes)\n", length);
    out += count;
    out += HexBytes(bytes, length, 24, std::string(18, ' '));
    out += '\n';
    return out;
}

}  // namespace kaltry::tool

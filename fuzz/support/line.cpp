/*
 * Builds a reply from the station, command and count digits at fixed positions in the written
 * frame, filled with bytes drawn from the input. The shape byte is drawn first, then a text count,
 * an error code and element values as needed; reordering these draws changes what a stored input
 * produces. Framed runs last, so even a body with a wrong marker or count carries a matching
 * checksum.
 */
#include "fuzz/support/line.h"

#include <cstdio>
#include <cstring>

namespace fuzz {
namespace {

// The decimal field of digits characters at at, or -1.
int Field(const std::string& frame, size_t at, size_t digits) {
    if (frame.size() < at + digits) return -1;
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
        char c = frame[at + i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::string Framed(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum += static_cast<uint8_t>(c);
    char digits[3];
    // The mask keeps the result to two digits and a NUL, which fill the buffer: body "01" sums to
    // 0x61 and gives "61".
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    return std::string("\x02") + body + digits + "\x03\r";
}

std::string AnswerTo(const std::string& frame, Input& in) {
    uint8_t shape = in.Byte();
    std::string station = frame.size() >= 3 ? frame.substr(1, 2) : std::string("01");
    std::string command = frame.size() >= 9 ? frame.substr(6, 3) : std::string();
    // Elements the frame asks for: words of WRD and WRR, bits of BRD, a text
    // for INF, nothing for writes.
    int elements = 0;
    bool bits = false;
    bool text = false;
    if (command == "WRD") elements = Field(frame, 15, 2);
    if (command == "WRR") elements = Field(frame, 9, 2);
    if (command == "BRD") {
        elements = Field(frame, 15, 3);
        bits = true;
    }
    if (command == "INF") {
        elements = in.Byte() % 48;
        text = true;
    }
    // A count that Field could not read is -1 and becomes 0 here, though shape may still add
    // elements below.
    if (elements < 0) elements = 0;
    switch (shape & 3) {
        case 1: elements = elements > 0 ? elements - 1 : 0; break;
        // Adds 1 to 8. Bit 7 also selects lower-case words, so shape 0xA2 adds 6 elements and
        // writes words in lower case.
        case 2: elements += 1 + (shape >> 5); break;
        default: break;
    }
    std::string body = station + "01";
    switch ((shape >> 2) & 7) {
        case 0:
        case 1:
        case 2:
        case 3: body += "OK"; break;
        case 4:
        case 5: {
            char code[3];
            std::snprintf(code, sizeof code, "%02X", in.Byte());
            body += std::string("ER") + code;
            elements = 0;
            break;
        }
        case 6: body += "ok"; break;
        default: break;  // neither marker
    }
    uint8_t bitByte = 0;
    for (int e = 0; e < elements; ++e) {
        if (bits) {
            if (e % 8 == 0) bitByte = in.Byte();
            body += (bitByte >> (e % 8) & 1) != 0 ? '1' : '0';
        } else if (text) {
            uint8_t c = in.Byte();
            // Unprintable bytes fold into the range from space to '~': 0xFF gives 255 % 95 = 65,
            // hence 'a'.
            body += static_cast<char>(c >= 0x20 && c < 0x7F ? c : ' ' + c % 0x5F);
        } else {
            char digits[5];
            std::snprintf(digits, sizeof digits, (shape & 0x80) != 0 ? "%04x" : "%04X", in.U16());
            body += digits;
        }
    }
    return Framed(body);
}

}  // namespace fuzz

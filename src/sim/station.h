// One controller on the line: its station address, its bit area "I", its
// word area "D" and its information text. Register addresses are four
// decimal digits on the line, so each area has 10000 registers.
#pragma once

#include <cstdint>

namespace kaltry::sim {

constexpr int kBitCount = 10000;
constexpr int kWordCount = 10000;
constexpr int kInfoLimit = 200;
constexpr int kStationAddressLimit = 255;

struct Station {
    int address;
    uint8_t bits[kBitCount];     // 0 or 1 each
    uint16_t words[kWordCount];
    char info[kInfoLimit + 1];   // NUL-terminated
    int infoLength;
};

// Clears both areas and sets the default information text,
// "SIM STATION nn V1.0" with the address in two hexadecimal digits.
void InitStation(Station& station, int address);

// A recognisable start-up content for demonstrations: word n holds n plus
// the station address times 0x100 (low 16 bits), bit n is set when n is a
// multiple of 3.
void FillPattern(Station& station);

// Replaces the information text; false (text unchanged) when it is longer
// than kInfoLimit or holds STX, ETX or CR, which would break the answer.
bool SetInfo(Station& station, const char* text);

}  // namespace kaltry::sim

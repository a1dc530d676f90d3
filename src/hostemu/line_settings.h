// The line settings of a serial channel, from the 16-bit channelSettings
// word of the port's open block (the driver passes it through untouched):
//
//   bits 0-3   baud rate: 0 9600 (the default), 1 1200, 2 2400, 3 4800,
//              4 9600, 5 19200, 6 38400, 7 57600, 8 115200
//   bits 4-5   data bits: 0 eight, 1 seven
//   bits 6-7   parity: 0 none, 1 odd, 2 even
//   bit 8      stop bits: 0 one, 1 two
//
// So 0 is 9600 baud, 8 data bits, no parity, 1 stop bit, and 0x0096 is
// 38400 baud, 7 data bits, even parity, 1 stop bit. Values outside the
// table (a baud index above 8, data bits or parity 3, any of bits 9-15)
// are refused.
#pragma once

#include <cstdint>

namespace hostemu {

enum class LineParity : uint8_t { kNone, kOdd, kEven };

struct LineSettings {
    uint32_t baud;
    uint8_t dataBits;
    LineParity parity;
    uint8_t stopBits;
};

// False for a word outside the table.
bool DecodeLineSettings(uint16_t word, LineSettings* settings);
// The word for those settings, or -1 when they have none.
int32_t EncodeLineSettings(const LineSettings& settings);

}  // namespace hostemu

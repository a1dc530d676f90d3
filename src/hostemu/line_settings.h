// The line settings of a serial channel, from the 16-bit channelSettings
// word of the port's open block (the driver passes it through untouched):
//
//   bits 0-3   baud rate: 0 9600 (the default), 1 1200, 2 2400, 3 4800,
//              4 9600, 5 19200, 6 38400, 7 57600, 8 115200, 9 300, 10 600,
//              11 230400, 12 460800, 13 921600
//   bits 4-5   data bits: 0 eight, 1 seven
//   bits 6-7   parity: 0 none, 1 odd, 2 even, 3 mark or space (bit 9)
//   bit 8      stop bits: 0 one, 1 two
//   bit 9      with parity 3: 0 mark, 1 space (0 with any other parity)
//   bit 10     hardware flow control (RTS/CTS)
//   bits 11-12 RS-485 direction control: 0 off, 1 auto (the device's own
//              RS-485 mode where it has one, else RTS raised by the host
//              around each frame), 2 the device's mode only, 3 RTS by the
//              host only
//
// So 0 is 9600 baud, 8 data bits, no parity, 1 stop bit, and 0x0096 is
// 38400 baud, 7 data bits, even parity, 1 stop bit. The words of the first
// table (bits 0-8, baud index 0 to 8, parity 0 to 2) mean what they always
// meant. Values outside the table (baud index 14 or 15, data bits 2 or 3,
// bit 9 without parity 3, any of bits 13-15) are refused.
#pragma once

#include <cstdint>

namespace hostemu {

enum class LineParity : uint8_t { kNone, kOdd, kEven, kMark, kSpace };

enum class LineRs485 : uint8_t { kOff, kAuto, kKernel, kRts };

// The status of a channel open whose RS-485 direction control cannot be had
// (EOPNOTSUPP on Linux).
constexpr int kRs485Unavailable = 95;

struct LineSettings {
    uint32_t baud;
    uint8_t dataBits;
    LineParity parity;
    uint8_t stopBits;
    bool rtsCts = false;  // hardware flow control
    LineRs485 rs485 = LineRs485::kOff;
};

// False for a word outside the table.
bool DecodeLineSettings(uint16_t word, LineSettings* settings);
// The word for those settings, or -1 when they have none.
int32_t EncodeLineSettings(const LineSettings& settings);

// The speeds the word can carry, from the slowest: kLineBaudCount of them.
constexpr int kLineBaudCount = 13;
uint32_t LineBaudAt(int index);

const char* LineParityName(LineParity parity);  // "none", "odd", ...
const char* LineRs485Name(LineRs485 mode);      // "off", "auto", "kernel", "rts"

}  // namespace hostemu

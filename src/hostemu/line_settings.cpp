/*
 * Translates between the packed 16-bit line word and LineSettings, and supplies names and speeds
 * for showing them. Decoding checks the whole word before it writes a field, so a refused word
 * leaves the caller's record untouched. Encoding undoes decoding except for baud index 0, which
 * comes back as 4: both mean 9600, so word 0x0000 returns as 0x0004.
 */
#include "hostemu/line_settings.h"

namespace hostemu {
namespace {

// By the index of bits 0-3 (0 and 4 are both 9600).
constexpr uint32_t kBauds[] = {9600,  1200,   2400, 4800, 9600,   19200,  38400,
                               57600, 115200, 300,  600,  230400, 460800, 921600};
constexpr int kBaudCount = static_cast<int>(sizeof kBauds / sizeof kBauds[0]);
// The same speeds from the slowest, as a user lists them.
constexpr uint32_t kAscending[kLineBaudCount] = {300,   600,   1200,   2400,   4800,   9600,  19200,
                                                 38400, 57600, 115200, 230400, 460800, 921600};
constexpr uint16_t kKnownBits = 0x1FFF;
constexpr uint16_t kSpaceBit = 0x0200;
constexpr uint16_t kRtsCtsBit = 0x0400;
constexpr int kRs485Shift = 11;

}  // namespace

bool DecodeLineSettings(uint16_t word, LineSettings* settings) {
    int baud = word & 0x0F;
    int data = (word >> 4) & 0x03;
    int parity = (word >> 6) & 0x03;
    bool space = (word & kSpaceBit) != 0;
    if ((word & ~kKnownBits) != 0 || baud >= kBaudCount || data > 1 || (space && parity != 3)) return false;
    settings->baud = kBauds[baud];
    settings->dataBits = data == 0 ? 8 : 7;
    // Parities 0 to 2 have the same numbers in the enum; 3 is shared by mark and space, and bit 9
    // tells them apart.
    settings->parity = parity < 3 ? static_cast<LineParity>(parity) : space ? LineParity::kSpace : LineParity::kMark;
    settings->stopBits = (word & 0x0100) != 0 ? 2 : 1;
    settings->rtsCts = (word & kRtsCtsBit) != 0;
    settings->rs485 = static_cast<LineRs485>((word >> kRs485Shift) & 0x03);
    return true;
}

int32_t EncodeLineSettings(const LineSettings& settings) {
    int baud = -1;
    // 9600 is found at index 4; the default index 0 is never produced.
    for (int i = 1; i < kBaudCount; ++i) {
        if (kBauds[i] == settings.baud) baud = i;
    }
    int parity = static_cast<int>(settings.parity);
    int rs485 = static_cast<int>(settings.rs485);
    if (baud < 0 || (settings.dataBits != 8 && settings.dataBits != 7) || settings.stopBits < 1 ||
        settings.stopBits > 2 || parity > 4 || rs485 > 3) {
        return -1;
    }
    // Mark (3) and space (4) both store 3 in the parity bits. For 300 baud, 7 data bits, space
    // parity and 1 stop bit: 9 | 0x10 | 0xC0 | 0x0200 = 0x02D9.
    return baud | (settings.dataBits == 7 ? 0x10 : 0) | ((parity < 3 ? parity : 3) << 6) |
           (settings.parity == LineParity::kSpace ? kSpaceBit : 0) | (settings.stopBits == 2 ? 0x0100 : 0) |
           (settings.rtsCts ? kRtsCtsBit : 0) | (rs485 << kRs485Shift);
}

// The index counts from the slowest speed and is not the word's baud index: 0 gives 300, which the
// word stores as 9. Outside the range the answer is 0.
uint32_t LineBaudAt(int index) { return index >= 0 && index < kLineBaudCount ? kAscending[index] : 0; }

const char* LineParityName(LineParity parity) {
    switch (parity) {
        case LineParity::kNone: return "none";
        case LineParity::kOdd: return "odd";
        case LineParity::kEven: return "even";
        case LineParity::kMark: return "mark";
        case LineParity::kSpace: return "space";
    }
    return "none";
}

const char* LineRs485Name(LineRs485 mode) {
    switch (mode) {
        case LineRs485::kOff: return "off";
        case LineRs485::kAuto: return "auto";
        case LineRs485::kKernel: return "kernel";
        case LineRs485::kRts: return "rts";
    }
    return "off";
}

}  // namespace hostemu

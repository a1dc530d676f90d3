/*
 * Converts between the packed settings word and its separate fields, using one baud table for both
 * directions. Decoding writes to the output only after every field has passed its range check.
 */
#include "hostemu/line_settings.h"

namespace hostemu {
namespace {

constexpr uint32_t kBauds[] = {9600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr int kBaudCount = static_cast<int>(sizeof kBauds / sizeof kBauds[0]);
constexpr uint16_t kKnownBits = 0x01FF;

}  // namespace

bool DecodeLineSettings(uint16_t word, LineSettings* settings) {
    int baud = word & 0x0F;
    int data = (word >> 4) & 0x03;
    int parity = (word >> 6) & 0x03;
    if ((word & ~kKnownBits) != 0 || baud >= kBaudCount || data > 1 || parity > 2) return false;
    settings->baud = kBauds[baud];
    settings->dataBits = data == 0 ? 8 : 7;
    settings->parity = static_cast<LineParity>(parity);
    settings->stopBits = (word & 0x0100) != 0 ? 2 : 1;
    return true;
}

int32_t EncodeLineSettings(const LineSettings& settings) {
    int baud = -1;
    // Starting at 1 passes over the default entry, so 9600 encodes as index 4. A word of 0
    // therefore decodes to 9600 8N1 but encodes back as 0x0004.
    for (int i = 1; i < kBaudCount; ++i) {
        if (kBauds[i] == settings.baud) baud = i;
    }
    if (baud < 0 || (settings.dataBits != 8 && settings.dataBits != 7) || settings.stopBits < 1 ||
        settings.stopBits > 2 || static_cast<int>(settings.parity) > 2) {
        return -1;
    }
    return baud | (settings.dataBits == 7 ? 0x10 : 0) | (static_cast<int>(settings.parity) << 6) |
           (settings.stopBits == 2 ? 0x0100 : 0);
}

}  // namespace hostemu

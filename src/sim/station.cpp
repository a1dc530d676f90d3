/*
 * Sets up a station's registers and information text. InitStation must come first, because
 * FillPattern computes its words from the address stored there, and SetInfo later replaces the
 * default text.
 */
#include "sim/station.h"

#include <cstdio>
#include <cstring>

#include "sim/wire_text.h"

namespace kaltry::sim {

void InitStation(Station& station, int address) {
    station.address = address;
    std::memset(station.bits, 0, sizeof station.bits);
    std::memset(station.words, 0, sizeof station.words);
    std::snprintf(station.info, sizeof station.info, "SIM STATION %02X V1.0", address & 0xFF);
    station.infoLength = static_cast<int>(std::strlen(station.info));
}

void FillPattern(Station& station) {
    // Station 2 gets 5 + 512 = 517 in word 5. Station 255 reaches 75279 in word 9999, which the
    // cast reduces to 9743.
    for (int n = 0; n < kWordCount; ++n) station.words[n] = static_cast<uint16_t>(n + station.address * 0x100);
    for (int n = 0; n < kBitCount; ++n) station.bits[n] = (n % 3 == 0) ? 1 : 0;
}

bool SetInfo(Station& station, const char* text) {
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(kInfoLimit)) return false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == kStx || text[i] == kEtx || text[i] == kCr) return false;
    }
    // Copied only after every check has passed; the extra byte is the terminating NUL, for which
    // info has room beyond kInfoLimit.
    std::memcpy(station.info, text, length + 1);
    station.infoLength = static_cast<int>(length);
    return true;
}

}  // namespace kaltry::sim

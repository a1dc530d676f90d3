/*
 * Decides whether the data of a completed read can have come from the simulator. The read-only
 * areas are compared with the computed pattern; for the write area a set of values is kept per
 * line and word, and a read passes when its value is in the set. A write must be recorded before
 * the driver gets it, or a quick read of the new value would look wrong. One mutex guards the
 * sets.
 */
#include "soak/registers.h"

#include <cstdio>
#include <cstring>

namespace kaltry::soak {
namespace {

constexpr int8_t kBits = 0;
constexpr int8_t kWords = 1;

uint16_t WordAt(const uint8_t* data, int index) {
    uint16_t value = 0;
    std::memcpy(&value, data + 2 * index, sizeof value);
    return value;
}

std::string Wrong(const char* what, int index, int32_t address, unsigned got, unsigned expected) {
    char text[128];
    std::snprintf(text, sizeof text, "%s %d (register %ld) is 0x%04X, the controller holds 0x%04X", what, index,
                  static_cast<long>(address), got, expected);
    return text;
}

// Bytes past what a read of `bytes` may fill must still hold the poison.
std::string CheckTail(const uint8_t* data, int bytes) {
    for (int i = bytes; i < kTicketDataBytes; ++i) {
        if (data[i] != kPoison) {
            return "byte " + std::to_string(i) + " of the data area, past the read's " + std::to_string(bytes) +
                   " bytes, was written";
        }
    }
    return "";
}

}  // namespace

Registers::Registers(int lines) {
    for (int line = 0; line < lines; ++line) {
        for (int word = 0; word < kWriteAreaWords; ++word) {
            seen_.emplace_back(new Seen());
            seen_.back()->set(PatternWord(StationOf(line), kWriteAreaFirst + word));
        }
    }
}

void Registers::Writing(int line, int32_t address, const uint16_t* values, int count) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (int i = 0; i < count; ++i) {
        int32_t word = address + i - kWriteAreaFirst;
        if (word < 0 || word >= kWriteAreaWords) continue;
        // Values are added and never taken out: a write may be cancelled or fail, so an older
        // value stays possible.
        seen_[static_cast<size_t>(line * kWriteAreaWords + word)]->set(values[i]);
    }
}

std::string Registers::Check(const Ticket& ticket) const {
    int station = StationOf(ticket.line);
    const Asked& asked = ticket.asked;
    if (asked.dataType == kWords) {
        for (int i = 0; i < asked.count; ++i) {
            int32_t address = asked.address + i;
            uint16_t got = WordAt(ticket.data, i);
            if (address >= kWordAreaFirst && address <= kWordAreaLast) {
                if (got != PatternWord(station, address))
                    return Wrong("word", i, address, got, PatternWord(station, address));
            } else if (address >= kWriteAreaFirst && address < kWriteAreaFirst + kWriteAreaWords) {
                std::lock_guard<std::mutex> hold(mutex_);
                const Seen& seen =
                    *seen_[static_cast<size_t>(ticket.line * kWriteAreaWords + address - kWriteAreaFirst)];
                if (!seen.test(got)) {
                    char text[128];
                    std::snprintf(text, sizeof text, "word %d (register %ld) is 0x%04X, which no write put there", i,
                                  static_cast<long>(address), got);
                    return text;
                }
            }
        }
        return CheckTail(ticket.data, 2 * asked.count);
    }
    if (asked.dataType == kBits) {
        for (int k = 0; k < asked.count; ++k) {
            int32_t address = asked.address + k;
            if (address < kBitAreaFirst || address > kBitAreaLast) continue;
            // Bits are packed from the low end of each word: bit 20 is bit 4 of word 1.
            bool got = ((WordAt(ticket.data, k / 16) >> (k % 16)) & 1) != 0;
            if (got != PatternBit(address)) return Wrong("bit", k, address, got ? 1 : 0, PatternBit(address) ? 1 : 0);
        }
        // Rounded up to whole words: 17 bits may fill 4 bytes.
        return CheckTail(ticket.data, 2 * ((asked.count + 15) / 16));
    }
    return "";
}

}  // namespace kaltry::soak

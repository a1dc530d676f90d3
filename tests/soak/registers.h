// What the simulator's registers hold, as far as the soak host knows.
//
// Every line carries every station; the host registers station line + 1 on
// line `line`, so an answer that reaches the wrong request names another
// station's values. The simulator starts with its pattern (word n = n +
// 0x100 * station, bit n set when n is a multiple of 3). The pattern areas
// are only read; the write area is written with random values, and a read
// of it must give, for each word, a value some write of that line put there
// (or the pattern, before any write).
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "soak/ticket.h"

namespace kaltry::soak {

constexpr int32_t kWordAreaFirst = 100;  // read only
constexpr int32_t kWordAreaLast = 399;
constexpr int32_t kBitAreaFirst = 10;  // read only
constexpr int32_t kBitAreaLast = 599;
constexpr int32_t kWriteAreaFirst = 3000;  // words written and read back
constexpr int32_t kWriteAreaWords = 16;
constexpr int32_t kBitWriteFirst = 5000;  // bits written, not read back
constexpr int32_t kBitWriteBits = 32;

inline int StationOf(int line) { return line + 1; }
inline uint16_t PatternWord(int station, int32_t address) { return static_cast<uint16_t>(address + 0x100 * station); }
inline bool PatternBit(int32_t address) { return address % 3 == 0; }

class Registers {
public:
    explicit Registers(int lines);
    // A write of these words is about to be handed to the driver.
    void Writing(int line, int32_t address, const uint16_t* values, int count);
    // "" when a completed read of the ticket's registers holds what the
    // registers can hold, else what is wrong.
    std::string Check(const Ticket& ticket) const;

private:
    using Seen = std::bitset<65536>;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Seen>> seen_;  // per line and write-area word
};

}  // namespace kaltry::soak

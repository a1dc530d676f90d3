// Register values as the user asked to see them (--view, --order): words
// in hexadecimal, unsigned or signed, or in pairs as 32-bit unsigned,
// signed or IEEE float numbers; bits as 0 or 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/options.h"
#include "tool/register_ref.h"

namespace kaltry::tool {

struct ShownValue {
    int32_t address;                                                   // of the value's first register
    std::string text;                                                  // for a table and for CSV
    enum class Kind : uint8_t { kInteger, kReal, kText, kNone } kind;  // for JSON: kNone is null
    int64_t integer;
    double real;
};

// The 32-bit value of a pair in that byte order (`first` at the lower address).
uint32_t PairValue(uint16_t first, uint16_t second, WordOrder order);
// "abcd", "cdab", "badc", "dcba".
const char* OrderName(WordOrder order);

// How many registers one value of the view takes: 2 for the pairs.
int RegistersPerValue(Area area, ValueView view);
// The view's name in JSON and CSV: "unsigned", "hex", "float", ...
const char* ViewName(Area area, ValueView view, OutputFormat format);
// The values of a read from `first`. kDefault in a table shows
// "0x04D2 1234 1234"; elsewhere it is unsigned.
std::vector<ShownValue> ShowWords(const std::vector<uint16_t>& words, int32_t first, ValueView view, WordOrder order,
                                  OutputFormat format);
std::vector<ShownValue> ShowBits(const std::vector<uint8_t>& bits, int32_t first);

}  // namespace kaltry::tool

// The values of a write: from the command line or a CSV file (--from),
// and the comparison of what was read back with what was written
// (--verify).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/register_ref.h"

namespace kaltry::tool {

// One value's text into the values of the area: a word (decimal -32768 to
// 65535, or 0x0000 to 0xFFFF) or a bit (0 or 1). False with *error.
bool AddWriteValue(Area area, const std::string& text, std::vector<uint16_t>* words, std::vector<uint8_t>* bits,
                   std::string* error);

// The fields of a CSV file (RFC 4180), row by row: false with *error
// naming the file and what is wrong. On Windows: not available.
bool ReadCsvFields(const std::string& path, std::vector<std::vector<std::string>>* rows, std::string* error);

// The values of --from FILE: the 'value' column when the first row is a
// header that has one (as read --format csv prints), else every field of
// every row in order; empty fields are skipped.
bool ValuesFromCsv(const std::string& path, Area area, std::vector<uint16_t>* words, std::vector<uint8_t>* bits,
                   std::string* error);

// "" when the read-back values equal those written; else the registers
// that differ ("D101 wrote 0x0002, read 0x0003; ..."), at most 8 named.
std::string CompareReadBack(const RegisterRef& reg, const std::vector<uint16_t>& wroteWords,
                            const std::vector<uint8_t>& wroteBits, const std::vector<uint16_t>& readWords,
                            const std::vector<uint8_t>& readBits);

}  // namespace kaltry::tool

// Register names on the command line: "D100" (words from register 100 of
// the word area), "I20" (bits from bit 20 of the bit area), optionally with
// a station in front for scans: "2:D100".
#pragma once

#include <cstdint>
#include <string>

namespace kaltry::tool {

enum class Area : uint8_t { kWords, kBits };

struct RegisterRef {
    int station;  // -1 when the text names none
    Area area;
    int32_t address;  // 0 to 9999: four decimal digits on the line
};

constexpr int32_t kRegisterAddressLimit = 9999;

// False with a message naming the mistake.
bool ParseRegister(const std::string& text, RegisterRef* reg, std::string* error);
// "D100", "2:I20".
std::string FormatRegister(const RegisterRef& reg);
// A register count: 1 to `limit`. False with a message.
bool ParseCount(const std::string& text, int limit, int* count, std::string* error);
// A word value: decimal (-32768 to 65535) or 0x hexadecimal (up to 0xFFFF).
bool ParseWordValue(const std::string& text, uint16_t* value, std::string* error);

}  // namespace kaltry::tool

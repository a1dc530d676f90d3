/*
 * Turns command-line texts into registers, counts and word values, and registers back into text.
 * The parsers check everything first and write their result last, so on false the caller's value
 * is unchanged and *error quotes the text. AllDigits goes before ReadLong where a sign or leading
 * space, which strtol accepts, must be refused.
 */
#include "tool/register_ref.h"

#include <cerrno>
#include <cstdlib>

#include "cli/station_list.h"

namespace kaltry::tool {
namespace {

bool ReadLong(const std::string& text, int base, long* value) {
    if (text.empty()) return false;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would look like a new one.
    errno = 0;
    char* end = nullptr;
    long result = std::strtol(text.c_str(), &end, base);
    // The whole text must be used up: "12x" stops at the x, and "abc" stops at its start.
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    *value = result;
    return true;
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

bool ParseRegister(const std::string& text, RegisterRef* reg, std::string* error) {
    RegisterRef result{-1, Area::kWords, 0};
    std::string rest = text;
    size_t colon = rest.find(':');
    // "2:I20" gives station 2 and leaves "I20"; without a colon the station stays -1.
    if (colon != std::string::npos) {
        std::string station = rest.substr(0, colon);
        if (!cli::ParseStationNumber(station, &result.station)) {
            *error = "'" + text + "': the station before ':' must be a number from 0 to 255";
            return false;
        }
        rest = rest.substr(colon + 1);
    }
    if (rest.empty() || (rest[0] != 'D' && rest[0] != 'd' && rest[0] != 'I' && rest[0] != 'i')) {
        *error = "'" + text + "': a register is D (words) or I (bits) and its address, e.g. D100 or I20";
        return false;
    }
    result.area = (rest[0] == 'I' || rest[0] == 'i') ? Area::kBits : Area::kWords;
    std::string digits = rest.substr(1);
    long address = 0;
    // The order matters, as address is set by ReadLong. "D0100" gives 100, "D-5" fails at
    // AllDigits, and "D10000" fails at the limit.
    if (!AllDigits(digits) || !ReadLong(digits, 10, &address) || address > kRegisterAddressLimit) {
        *error = "'" + text + "': the address after the letter must be a number from 0 to 9999";
        return false;
    }
    result.address = static_cast<int32_t>(address);
    *reg = result;
    return true;
}

std::string FormatRegister(const RegisterRef& reg) {
    std::string out;
    if (reg.station >= 0) out = std::to_string(reg.station) + ":";
    out += reg.area == Area::kBits ? "I" : "D";
    out += std::to_string(reg.address);
    return out;
}

bool ParseCount(const std::string& text, int limit, int* count, std::string* error) {
    long value = 0;
    if (!AllDigits(text) || !ReadLong(text, 10, &value) || value < 1 || value > limit) {
        *error = "'" + text + "': the count must be a number from 1 to " + std::to_string(limit);
        return false;
    }
    *count = static_cast<int>(value);
    return true;
}

// Signed and unsigned decimals share the 16 bits: -1 is stored as 65535 (0xFFFF) and -32768 as
// 0x8000.
bool ParseWordValue(const std::string& text, uint16_t* value, std::string* error) {
    long number = 0;
    // A bare "0x" is too short to count as hexadecimal; it is then read as decimal and fails at
    // the x.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // strtol would accept a sign after the prefix, so "0x-1" is refused here by its third
    // character.
    bool ok = hex ? ReadLong(text.substr(2), 16, &number) && text[2] != '-' && text[2] != '+' && number <= 0xFFFF
                  : ReadLong(text, 10, &number) && number >= -32768 && number <= 65535;
    if (!ok) {
        *error = "'" + text + "': a word value is a number from -32768 to 65535, or 0x0000 to 0xFFFF";
        return false;
    }
    *value = static_cast<uint16_t>(number);
    return true;
}

}  // namespace kaltry::tool

#include "port/station_address.h"

#include "codec/wire.h"

namespace kaltry {
namespace {

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseStationAddress(const char* text, int16_t* address) {
    while (IsWhiteSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Once past the largest station the value stops growing, so that a long
    // run of digits can neither overflow nor wrap back into range.
    int32_t value = 0;
    for (; IsDigit(*text); ++text) {
        if (value <= wire::kStationMax) value = value * 10 + (*text - '0');
    }
    if (value > wire::kStationMax || (negative && value != 0)) return false;
    *address = static_cast<int16_t>(value);
    return true;
}

}  // namespace kaltry

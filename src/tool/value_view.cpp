#include "tool/value_view.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kaltry::tool {

int RegistersPerValue(Area area, ValueView view) {
    if (area == Area::kBits) return 1;
    return view == ValueView::kUnsigned32 || view == ValueView::kSigned32 || view == ValueView::kFloat32 ||
                   view == ValueView::kBcd32
               ? 2
               : 1;
}

uint32_t PairValue(uint16_t first, uint16_t second, WordOrder order) {
    // The bytes as they lie in the registers, from the lower address.
    const uint32_t r0 = first >> 8, r1 = first & 0xFF, r2 = second >> 8, r3 = second & 0xFF;
    switch (order) {
        case WordOrder::kHighFirst: return r0 << 24 | r1 << 16 | r2 << 8 | r3;     // abcd
        case WordOrder::kLowFirst: return r2 << 24 | r3 << 16 | r0 << 8 | r1;      // cdab
        case WordOrder::kBytesSwapped: return r1 << 24 | r0 << 16 | r3 << 8 | r2;  // badc
        case WordOrder::kLittleEndian: return r3 << 24 | r2 << 16 | r1 << 8 | r0;  // dcba
    }
    return 0;
}

const char* OrderName(WordOrder order) {
    switch (order) {
        case WordOrder::kHighFirst: return "abcd";
        case WordOrder::kLowFirst: return "cdab";
        case WordOrder::kBytesSwapped: return "badc";
        case WordOrder::kLittleEndian: return "dcba";
    }
    return "abcd";
}

namespace {

// The decimal digits of `digits` BCD nibbles, or -1 when a nibble is not a digit.
int64_t BcdValue(uint32_t value, int digits) {
    int64_t result = 0;
    for (int i = digits - 1; i >= 0; --i) {
        uint32_t nibble = (value >> (4 * i)) & 0x0F;
        if (nibble > 9) return -1;
        result = result * 10 + nibble;
    }
    return result;
}

void ShowBcd(uint32_t value, int digits, ShownValue* shown, char* text, size_t room) {
    int64_t decimal = BcdValue(value, digits);
    if (decimal < 0) {
        shown->kind = ShownValue::Kind::kNone;
        std::snprintf(text, room, "0x%0*lX(not-bcd)", digits, static_cast<unsigned long>(value));
        return;
    }
    shown->integer = decimal;
    std::snprintf(text, room, "%0*lld", digits, static_cast<long long>(decimal));
}

// Two characters, printable ones as they are, others as \xNN.
void ShowText(uint16_t word, WordOrder order, char* text, size_t room) {
    bool lowFirst = order == WordOrder::kBytesSwapped || order == WordOrder::kLittleEndian;
    unsigned char bytes[2] = {static_cast<unsigned char>(lowFirst ? word & 0xFF : word >> 8),
                              static_cast<unsigned char>(lowFirst ? word >> 8 : word & 0xFF)};
    size_t used = 0;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            used += static_cast<size_t>(std::snprintf(text + used, room - used, "%c", c));
        } else {
            used += static_cast<size_t>(std::snprintf(text + used, room - used, "\\x%02X", c));
        }
    }
}

}  // namespace

const char* ViewName(Area area, ValueView view, OutputFormat format) {
    if (area == Area::kBits) return "bit";
    switch (view) {
        case ValueView::kDefault: return format == OutputFormat::kTable ? "hex unsigned signed" : "unsigned";
        case ValueView::kHex: return "hex";
        case ValueView::kUnsigned: return "unsigned";
        case ValueView::kSigned: return "signed";
        case ValueView::kUnsigned32: return "u32";
        case ValueView::kSigned32: return "s32";
        case ValueView::kFloat32: return "float";
        case ValueView::kText: return "text";
        case ValueView::kBcd: return "bcd";
        case ValueView::kBcd32: return "bcd32";
    }
    return "unsigned";
}

std::vector<ShownValue> ShowWords(const std::vector<uint16_t>& words, int32_t first, ValueView view, WordOrder order,
                                  OutputFormat format) {
    std::vector<ShownValue> shown;
    int step = RegistersPerValue(Area::kWords, view);
    for (size_t i = 0; i + static_cast<size_t>(step) <= words.size(); i += static_cast<size_t>(step)) {
        ShownValue value{first + static_cast<int32_t>(i), "", ShownValue::Kind::kInteger, 0, 0.0};
        uint16_t word = words[i];
        char text[48];
        if (step == 2) {
            uint32_t pair = PairValue(words[i], words[i + 1], order);
            if (view == ValueView::kBcd32) {
                ShowBcd(pair, 8, &value, text, sizeof text);
            } else if (view == ValueView::kUnsigned32) {
                value.integer = pair;
                std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(pair));
            } else if (view == ValueView::kSigned32) {
                int32_t signedPair = 0;
                std::memcpy(&signedPair, &pair, sizeof pair);
                value.integer = signedPair;
                std::snprintf(text, sizeof text, "%ld", static_cast<long>(signedPair));
            } else {
                float real = 0.0f;
                std::memcpy(&real, &pair, sizeof pair);
                value.real = real;
                value.kind = std::isfinite(real) ? ShownValue::Kind::kReal : ShownValue::Kind::kNone;
                if (std::isnan(real)) {
                    std::snprintf(text, sizeof text, "nan");
                } else {
                    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(real));
                }
            }
        } else if (view == ValueView::kDefault && format == OutputFormat::kTable) {
            value.kind = ShownValue::Kind::kText;
            std::snprintf(text, sizeof text, "0x%04X %6u %6d", word, word, static_cast<int16_t>(word));
        } else if (view == ValueView::kBcd) {
            ShowBcd(word, 4, &value, text, sizeof text);
        } else if (view == ValueView::kText) {
            value.kind = ShownValue::Kind::kText;
            ShowText(word, order, text, sizeof text);
        } else if (view == ValueView::kHex) {
            value.kind = ShownValue::Kind::kText;
            std::snprintf(text, sizeof text, "0x%04X", word);
        } else if (view == ValueView::kSigned) {
            value.integer = static_cast<int16_t>(word);
            std::snprintf(text, sizeof text, "%d", static_cast<int16_t>(word));
        } else {
            value.integer = word;
            std::snprintf(text, sizeof text, "%u", word);
        }
        value.text = text;
        shown.push_back(value);
    }
    return shown;
}

std::vector<ShownValue> ShowBits(const std::vector<uint8_t>& bits, int32_t first) {
    std::vector<ShownValue> shown;
    for (size_t i = 0; i < bits.size(); ++i) {
        int bit = bits[i] != 0 ? 1 : 0;
        shown.push_back(
            ShownValue{first + static_cast<int32_t>(i), bit ? "1" : "0", ShownValue::Kind::kInteger, bit, 0.0});
    }
    return shown;
}

}  // namespace kaltry::tool

/*
 * Turns raw registers and bits into ShownValue records, each with an address, a text for tables
 * and CSV, and a kind with a number for JSON. ShowWords walks the words in steps of one or two, as
 * RegistersPerValue decides, and picks the conversion from the view. The format matters only for
 * the default view, where ViewName and ShowWords have to agree: three readings side by side in a
 * table, unsigned elsewhere.
 */
#include "tool/value_view.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kaltry::tool {

int RegistersPerValue(Area area, ValueView view) {
    if (area == Area::kBits) return 1;
    return view == ValueView::kUnsigned32 || view == ValueView::kSigned32 || view == ValueView::kFloat32 ? 2 : 1;
}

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
    }
    return "unsigned";
}

std::vector<ShownValue> ShowWords(const std::vector<uint16_t>& words, int32_t first, ValueView view, WordOrder order,
                                  OutputFormat format) {
    std::vector<ShownValue> shown;
    int step = RegistersPerValue(Area::kWords, view);
    // The bound keeps words[i + 1] in range and leaves out a half pair: three words read as pairs
    // show one value, and the third word is dropped.
    for (size_t i = 0; i + static_cast<size_t>(step) <= words.size(); i += static_cast<size_t>(step)) {
        ShownValue value{first + static_cast<int32_t>(i), "", ShownValue::Kind::kInteger, 0, 0.0};
        uint16_t word = words[i];
        char text[48];
        if (step == 2) {
            uint32_t high = order == WordOrder::kHighFirst ? words[i] : words[i + 1];
            uint32_t low = order == WordOrder::kHighFirst ? words[i + 1] : words[i];
            // For 0x3F80 then 0x0000, high word first gives 0x3F800000, which is the float 1; low
            // word first gives 0x00003F80, or 16256 unsigned.
            uint32_t pair = (high << 16) | low;
            if (view == ValueView::kUnsigned32) {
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
                // JSON has no number for NaN or infinity, so these get kNone, while the text still
                // reads nan or inf.
                value.kind = std::isfinite(real) ? ShownValue::Kind::kReal : ShownValue::Kind::kNone;
                if (std::isnan(real)) {
                    std::snprintf(text, sizeof text, "nan");
                } else {
                    // Nine significant digits are enough to read back the same float; 0.1f shows
                    // as 0.100000001.
                    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(real));
                }
            }
        } else if (view == ValueView::kDefault && format == OutputFormat::kTable) {
            // Three numbers in one text cannot be a JSON number, hence kText. 0xFFFE shows as
            // 65534 and -2, padded to six places so that the columns line up.
            value.kind = ShownValue::Kind::kText;
            std::snprintf(text, sizeof text, "0x%04X %6u %6d", word, word, static_cast<int16_t>(word));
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

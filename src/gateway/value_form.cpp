/*
 * Converts register values between the controller's layout and the Modbus one by way of a double,
 * which holds every 32-bit integer and single exactly. Decode and Encode handle the types, Join
 * and Split the word order, and scaling happens in between. ToModbus clamps integers that do not
 * fit, while ToController refuses them and swaps bytes before decoding, mirroring the swap after
 * encoding on the way out.
 */
#include "gateway/value_form.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace kaltry::gateway {
namespace {

uint16_t Swapped(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// With the high word first, {0x1234, 0x5678} gives 0x12345678; with the low word first the same
// pair gives 0x56781234.
uint32_t Join(const uint16_t* r, WordOrder order) {
    return order == WordOrder::kHighFirst ? (uint32_t{r[0]} << 16) | r[1] : (uint32_t{r[1]} << 16) | r[0];
}

void Split(uint32_t v, WordOrder order, uint16_t* r) {
    uint16_t high = static_cast<uint16_t>(v >> 16);
    uint16_t low = static_cast<uint16_t>(v & 0xFFFF);
    r[0] = order == WordOrder::kHighFirst ? high : low;
    r[1] = order == WordOrder::kHighFirst ? low : high;
}

double Decode(ValueType type, const uint16_t* r, WordOrder order) {
    switch (type) {
        case ValueType::kU16: return r[0];
        // Going through int16_t makes 0xFFFF read as -1 and not as 65535.
        case ValueType::kS16: return static_cast<int16_t>(r[0]);
        case ValueType::kU32: return Join(r, order);
        case ValueType::kS32: return static_cast<int32_t>(Join(r, order));
        case ValueType::kF32: {
            uint32_t bits = Join(r, order);
            float f = 0;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
    }
    return 0;
}

// The range of an integer type; false for the float.
bool RangeOf(ValueType type, double* low, double* high) {
    switch (type) {
        case ValueType::kU16:
            *low = 0;
            *high = 65535;
            return true;
        case ValueType::kS16:
            *low = -32768;
            *high = 32767;
            return true;
        case ValueType::kU32:
            *low = 0;
            *high = 4294967295.0;
            return true;
        case ValueType::kS32:
            *low = -2147483648.0;
            *high = 2147483647.0;
            return true;
        case ValueType::kF32: return false;
    }
    return false;
}

// False when v does not fit and `saturate` is not set.
bool Encode(ValueType type, double v, WordOrder order, bool saturate, uint16_t* r) {
    double low = 0;
    double high = 0;
    if (RangeOf(type, &low, &high)) {
        if (std::isnan(v)) {
            if (!saturate) return false;
            v = 0;
        }
        // Rounding comes before the range check, so 65535.4 still fits a U16 as 65535, while
        // 65535.6 becomes 65536 and does not.
        v = std::nearbyint(v);
        if (v < low || v > high) {
            if (!saturate) return false;
            v = v < low ? low : high;
        }
        if (type == ValueType::kU16 || type == ValueType::kS16) {
            // C++ does not define converting a negative double straight to an unsigned type;
            // through int32_t, -1 becomes 0xFFFF.
            r[0] = static_cast<uint16_t>(static_cast<int32_t>(v));
        } else {
            uint32_t bits =
                type == ValueType::kU32 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(static_cast<int32_t>(v));
            Split(bits, order, r);
        }
        return true;
    }
    float f = static_cast<float>(v);
    // Only a finite value that overflows the single is refused; an infinity or NaN that came in as
    // such goes through.
    if (!saturate && std::isfinite(v) && !std::isfinite(f)) return false;
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    Split(bits, order, r);
    return true;
}

}  // namespace

void ToModbus(const ValueForm& form, const uint16_t* controller, int values, uint16_t* modbus) {
    const int cw = RegistersOf(form.controller);
    const int mw = RegistersOf(form.modbus);
    for (int i = 0; i < values; ++i) {
        double v = Decode(form.controller, controller + i * cw, form.controllerOrder) * form.scale + form.offset;
        uint16_t* out = modbus + i * mw;
        Encode(form.modbus, v, form.modbusOrder, true, out);
        if (form.swapBytes) {
            for (int k = 0; k < mw; ++k) out[k] = Swapped(out[k]);
        }
    }
}

// Undoes the scaling, so the scale must not be zero: with scale 0.5 and offset 10, a Modbus 15
// becomes 10. On false, the values before the failing one are already in the output, so the caller
// must discard the whole buffer.
bool ToController(const ValueForm& form, const uint16_t* modbus, int values, uint16_t* controller) {
    const int cw = RegistersOf(form.controller);
    const int mw = RegistersOf(form.modbus);
    for (int i = 0; i < values; ++i) {
        uint16_t in[2] = {modbus[i * mw], mw > 1 ? modbus[i * mw + 1] : uint16_t{0}};
        if (form.swapBytes) {
            for (int k = 0; k < mw; ++k) in[k] = Swapped(in[k]);
        }
        double v = (Decode(form.modbus, in, form.modbusOrder) - form.offset) / form.scale;
        if (!Encode(form.controller, v, form.controllerOrder, false, controller + i * cw)) return false;
    }
    return true;
}

// Text beyond the given registers is cut off. "ABC" in two registers gives 0x4142 and 0x4300, or
// 0x4241 and 0x0043 with swapBytes.
void TextToRegisters(const std::string& text, bool swapBytes, int registers, uint16_t* modbus) {
    for (int r = 0; r < registers; ++r) {
        size_t at = static_cast<size_t>(2 * r);
        uint8_t first = at < text.size() ? static_cast<uint8_t>(text[at]) : 0;
        uint8_t second = at + 1 < text.size() ? static_cast<uint8_t>(text[at + 1]) : 0;
        modbus[r] = swapBytes ? static_cast<uint16_t>(second << 8 | first) : static_cast<uint16_t>(first << 8 | second);
    }
}

}  // namespace kaltry::gateway

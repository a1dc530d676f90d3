// A block's values between the controller's registers and Modbus
// registers, both ways: types, word and byte order, scaling, and the
// values a write cannot carry.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gateway/value_form.h"

namespace kaltry::gateway {
namespace {

// Word orders and byte swapping keep their defaults, high word first and no swap; a test that
// needs others sets them on the result.
ValueForm Form(ValueType controller, ValueType modbus, double scale = 1, double offset = 0) {
    ValueForm form;
    form.controller = controller;
    form.modbus = modbus;
    form.scale = scale;
    form.offset = offset;
    return form;
}

// Copies the bytes because reading a float through an integer pointer is undefined behaviour.
uint32_t FloatBits(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The same values in both forms. Each case is run from left to right and back again, so the
// numbers must survive the round trip exactly, without rounding or saturation.
struct Case {
    const char* name;
    ValueForm form;
    std::vector<uint16_t> controller;
    std::vector<uint16_t> modbus;
};

// A read gives raw * scale + offset, and a write undoes it. With scale 10 and offset 5, 0xFFFF is
// -1 and becomes -5, or 0xFFFB; back, (-5 - 5) / 10 is -1 again. In the float case 0xFFFB is -5,
// and half of it is -2.5, whose bits 0xC0200000 go out as 0x0000 and then 0xC020. The order of
// words is set separately for each side.
TEST(ValueForm, ValuesGoBothWays) {
    ValueForm lowFirst = Form(ValueType::kU32, ValueType::kU32);
    lowFirst.controllerOrder = WordOrder::kLowFirst;
    ValueForm swapped = Form(ValueType::kU16, ValueType::kU16);
    swapped.swapBytes = true;
    ValueForm floatLow = Form(ValueType::kS16, ValueType::kF32, 0.5);
    floatLow.modbusOrder = WordOrder::kLowFirst;
    const uint32_t minus = FloatBits(-2.5f);
    const Case cases[] = {
        {"u16 unchanged", Form(ValueType::kU16, ValueType::kU16), {0, 0x8000, 0xFFFF}, {0, 0x8000, 0xFFFF}},
        {"u32 high first", Form(ValueType::kU32, ValueType::kU32), {0x1234, 0x5678}, {0x1234, 0x5678}},
        {"u32 low first in the controller", lowFirst, {0x5678, 0x1234}, {0x1234, 0x5678}},
        {"bytes swapped", swapped, {0x1234}, {0x3412}},
        {"s16 to f32 scaled, low word first",
         floatLow,
         {0xFFFB},
         {static_cast<uint16_t>(minus & 0xFFFF), static_cast<uint16_t>(minus >> 16)}},
        {"s16 scaled by 10 and offset", Form(ValueType::kS16, ValueType::kS16, 10, 5), {0xFFFF}, {0xFFFB}},
        {"s32", Form(ValueType::kS32, ValueType::kS32), {0xFFFF, 0xFFFE}, {0xFFFF, 0xFFFE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both conversions count values, not registers: two registers of u32 are one value, and
        // one s16 is one value though its f32 takes two Modbus registers.
        const int values = static_cast<int>(c.controller.size()) / RegistersOf(c.form.controller);
        std::vector<uint16_t> modbus(c.modbus.size());
        ToModbus(c.form, c.controller.data(), values, modbus.data());
        EXPECT_EQ(modbus, c.modbus);
        std::vector<uint16_t> back(c.controller.size());
        ASSERT_TRUE(ToController(c.form, c.modbus.data(), values, back.data()));
        EXPECT_EQ(back, c.controller);
    }
}

// The two directions treat a value out of range differently. A read still returns the nearest
// value the type can hold, while a write returns false, so that the controller is not given a
// number the client did not ask for.
TEST(ValueForm, ReadsSaturateAndWritesThatDoNotFitAreRefused) {
    // 40000 * 2 does not fit an s16 on the Modbus side: saturated.
    ValueForm doubled = Form(ValueType::kU16, ValueType::kS16, 2);
    uint16_t in = 40000;
    uint16_t out = 0;
    ToModbus(doubled, &in, 1, &out);
    EXPECT_EQ(out, 0x7FFF);
    // A Modbus value whose controller value would be 70000 or -1.
    ValueForm plain = Form(ValueType::kU16, ValueType::kU32);
    uint16_t big[2] = {0x0001, 0x1170};  // 70000
    uint16_t controller = 0;
    EXPECT_FALSE(ToController(plain, big, 1, &controller));
    ValueForm signedIn = Form(ValueType::kU16, ValueType::kS16);
    // As an s16 this is -1, which a u16 register cannot hold; the same bits as a u16 would be
    // 65535 and fit.
    uint16_t negative = 0xFFFF;
    EXPECT_FALSE(ToController(signedIn, &negative, 1, &controller));
    // Rounded to the nearest.
    ValueForm tenth = Form(ValueType::kU16, ValueType::kU16, 0.1);
    uint16_t raw = 1234;
    ToModbus(tenth, &raw, 1, &out);
    // 1234 * 0.1 is 123.4. The last digit is lost in the read, so writing 123 back would store
    // 1230.
    EXPECT_EQ(out, 123);
    uint16_t written = 124;
    ASSERT_TRUE(ToController(tenth, &written, 1, &controller));
    EXPECT_EQ(controller, 1240);
    // NaN cannot be written to an integer register.
    ValueForm fromFloat = Form(ValueType::kU16, ValueType::kF32);
    // The bits of a quiet NaN, sent high word first to match the form's default order.
    uint32_t nan = 0x7FC00000;
    uint16_t nanRegisters[2] = {static_cast<uint16_t>(nan >> 16), static_cast<uint16_t>(nan & 0xFFFF)};
    EXPECT_FALSE(ToController(fromFloat, nanRegisters, 1, &controller));
}

// The first character goes in the high byte, so AB is 0x4142. An odd last character has a zero low
// byte, which makes C 0x4300, and registers past the text are 0. With the swap flag the first
// character goes in the low byte, 0x4241.
TEST(ValueForm, TextTwoCharactersARegister) {
    uint16_t registers[4] = {};
    TextToRegisters("ABC", false, 4, registers);
    EXPECT_EQ(registers[0], 0x4142);
    EXPECT_EQ(registers[1], 0x4300);
    EXPECT_EQ(registers[3], 0);
    TextToRegisters("ABC", true, 2, registers);
    EXPECT_EQ(registers[0], 0x4241);
}

}  // namespace
}  // namespace kaltry::gateway

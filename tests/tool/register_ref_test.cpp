/*
 * Checks how register names, word values and counts are read from text, and how a register is
 * written back. The cases are tables of a text, whether it is accepted and what it yields; refused
 * texts of the register table must also turn up in the error message. ParseRegister and
 * FormatRegister share the convention that station -1 means no station was named.
 */
#include "tool/register_ref.h"

#include <gtest/gtest.h>

namespace kaltry::tool {
namespace {

struct RegisterCase {
    const char* text;
    bool ok;
    // -1 when the text has no "station:" prefix. In refused rows this and the fields below are
    // fillers that nothing compares.
    int station;
    Area area;
    int32_t address;
};

TEST(RegisterRef, ReadsAreasAddressesAndStations) {
    // The edges are covered from both sides: address 9999 is taken and 10000 refused, station 255
    // is taken and 256 refused. Area letters work in either case.
    const RegisterCase cases[] = {
        {"D100", true, -1, Area::kWords, 100},  {"d0", true, -1, Area::kWords, 0},
        {"I20", true, -1, Area::kBits, 20},     {"i9999", true, -1, Area::kBits, 9999},
        {"2:D100", true, 2, Area::kWords, 100}, {"255:I1", true, 255, Area::kBits, 1},
        {"D10000", false, 0, Area::kWords, 0},  {"D", false, 0, Area::kWords, 0},
        {"D-1", false, 0, Area::kWords, 0},     {"X1", false, 0, Area::kWords, 0},
        {"256:D1", false, 0, Area::kWords, 0},  {":D1", false, 0, Area::kWords, 0},
        {"D1x", false, 0, Area::kWords, 0},     {"", false, 0, Area::kWords, 0},
    };
    for (const RegisterCase& c : cases) {
        RegisterRef reg{};
        std::string error;
        ASSERT_EQ(ParseRegister(c.text, &reg, &error), c.ok) << c.text;
        if (!c.ok) {
            // For the empty text this holds with any message, as an empty string is found
            // everywhere.
            EXPECT_NE(error.find(c.text), std::string::npos) << "the message names the text: " << error;
            continue;
        }
        EXPECT_EQ(reg.station, c.station) << c.text;
        EXPECT_EQ(reg.area, c.area) << c.text;
        EXPECT_EQ(reg.address, c.address) << c.text;
    }
    EXPECT_EQ(FormatRegister(RegisterRef{2, Area::kBits, 20}), "2:I20");
    EXPECT_EQ(FormatRegister(RegisterRef{-1, Area::kWords, 7}), "D7");
}

struct ValueCase {
    const char* text;
    bool ok;
    uint16_t value;
};

TEST(RegisterRef, ReadsWordValuesAndCounts) {
    // A word may be written signed or unsigned, so the range is -32768 to 65535 and negatives are
    // stored in two's complement: -1 becomes 65536 - 1 = 0xFFFF. A sign after 0x is refused.
    const ValueCase values[] = {
        {"0", true, 0},         {"65535", true, 0xFFFF},  {"-1", true, 0xFFFF}, {"-32768", true, 0x8000},
        {"0x00ff", true, 0xFF}, {"0XBEEF", true, 0xBEEF}, {"65536", false, 0},  {"-32769", false, 0},
        {"0x10000", false, 0},  {"0x-1", false, 0},       {"12a", false, 0},    {"", false, 0},
    };
    for (const ValueCase& c : values) {
        uint16_t value = 0;
        std::string error;
        ASSERT_EQ(ParseWordValue(c.text, &value, &error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    int count = 0;
    std::string error;
    EXPECT_TRUE(ParseCount("16", 99, &count, &error));
    EXPECT_EQ(count, 16);
    // Both ends of the range are inclusive: 0 and 100 fail against a limit of 99, and the message
    // states the range with that limit in it.
    EXPECT_FALSE(ParseCount("0", 99, &count, &error));
    EXPECT_FALSE(ParseCount("100", 99, &count, &error));
    EXPECT_NE(error.find("1 to 99"), std::string::npos);
}

}  // namespace
}  // namespace kaltry::tool

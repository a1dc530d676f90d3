// The channelSettings word shared with the Windows host: the words of the
// first table keep their meaning, and the extension carries every standard
// speed from 300 to 921600, mark and space parity, RTS/CTS flow control
// and the RS-485 direction control.
#include "hostemu/line_settings.h"

#include <gtest/gtest.h>

namespace hostemu {
namespace {

// A channelSettings word and the line settings it must decode to; entries that leave out flow
// control and RS-485 take the defaults of LineSettings.
struct WordCase {
    uint16_t word;
    LineSettings settings;
};

// The low four bits select the speed, 0x10 means 7 data bits, 0xC0 holds the parity, 0x100 a
// second stop bit, 0x200 turns mark into space, 0x400 is RTS/CTS and 0x1800 the RS-485 mode. So
// 0x0148 is speed 8 (115200), 0x40 for odd parity and 0x100 for two stop bits.
const WordCase kWords[] = {
    {0x0000, {9600, 8, LineParity::kNone, 1}},
    {0x0096, {38400, 7, LineParity::kEven, 1}},
    {0x0148, {115200, 8, LineParity::kOdd, 2}},
    {0x0009, {300, 8, LineParity::kNone, 1}},
    {0x000A, {600, 8, LineParity::kNone, 1}},
    {0x000B, {230400, 8, LineParity::kNone, 1}},
    {0x000C, {460800, 8, LineParity::kNone, 1}},
    {0x000D, {921600, 8, LineParity::kNone, 1}},
    {0x00C5, {19200, 8, LineParity::kMark, 1}},
    {0x02D5, {19200, 7, LineParity::kSpace, 1}},
    {0x0404, {9600, 8, LineParity::kNone, 1, true}},
    {0x0804, {9600, 8, LineParity::kNone, 1, false, LineRs485::kAuto}},
    {0x1004, {9600, 8, LineParity::kNone, 1, false, LineRs485::kKernel}},
    {0x1C06, {38400, 8, LineParity::kNone, 1, true, LineRs485::kRts}},
};

TEST(LineSettings, DecodesAndEncodesTheExtendedTable) {
    for (const WordCase& entry : kWords) {
        LineSettings got{};
        ASSERT_TRUE(DecodeLineSettings(entry.word, &got)) << std::hex << entry.word;
        EXPECT_EQ(got.baud, entry.settings.baud) << std::hex << entry.word;
        EXPECT_EQ(got.dataBits, entry.settings.dataBits) << std::hex << entry.word;
        EXPECT_EQ(got.parity, entry.settings.parity) << std::hex << entry.word;
        EXPECT_EQ(got.stopBits, entry.settings.stopBits) << std::hex << entry.word;
        EXPECT_EQ(got.rtsCts, entry.settings.rtsCts) << std::hex << entry.word;
        EXPECT_EQ(got.rs485, entry.settings.rs485) << std::hex << entry.word;
        // 0 is the default 9600; encoding gives index 4 for it.
        uint16_t expected = (entry.word & 0x0F) == 0 ? static_cast<uint16_t>(entry.word | 4) : entry.word;
        EXPECT_EQ(EncodeLineSettings(got), expected) << std::hex << entry.word;
    }
}

TEST(LineSettings, RefusesWordsOutsideTheTable) {
    // In turn: two speed numbers past the last one, 0x0D; two data-bit codes other than 8 and 7;
    // the space bit with no parity and with odd parity, where it has no meaning; and two words
    // with bits set above the RS-485 field.
    const uint16_t bad[] = {0x000E, 0x000F, 0x0020, 0x0030, 0x0204, 0x0244, 0x2004, 0x8004};
    for (uint16_t word : bad) {
        LineSettings got{};
        EXPECT_FALSE(DecodeLineSettings(word, &got)) << std::hex << word;
    }
    EXPECT_EQ(EncodeLineSettings({50, 8, LineParity::kNone, 1}), -1);
    EXPECT_EQ(EncodeLineSettings({9600, 6, LineParity::kNone, 1}), -1);
}

TEST(LineSettings, EveryListedSpeedHasAWord) {
    for (int i = 0; i < kLineBaudCount; ++i) {
        LineSettings settings{LineBaudAt(i), 8, LineParity::kNone, 1};
        int32_t word = EncodeLineSettings(settings);
        // Must stop the test here: a refusal is -1, which the cast below would turn into the word
        // 0xFFFF.
        ASSERT_GE(word, 0) << LineBaudAt(i);
        LineSettings back{};
        ASSERT_TRUE(DecodeLineSettings(static_cast<uint16_t>(word), &back));
        EXPECT_EQ(back.baud, LineBaudAt(i));
        // The speeds must rise strictly, which also rules out duplicates; together with the two
        // end checks below this pins the range of the list.
        if (i > 0) {
            EXPECT_GT(LineBaudAt(i), LineBaudAt(i - 1));
        }
    }
    EXPECT_EQ(LineBaudAt(0), 300u);
    EXPECT_EQ(LineBaudAt(kLineBaudCount - 1), 921600u);
}

}  // namespace
}  // namespace hostemu

// The COM channel kind without a device: which names it serves and how the
// settings word of the open block reads.
#include <gtest/gtest.h>

#include "hostemu/win32/com_channel.h"
#include "hostemu/line_settings.h"

namespace kaltry::windows_test {
namespace {

using hostemu::LineParity;
using hostemu::LineSettings;

struct NameCase {
    const char* name;
    bool served;
};

const NameCase kNames[] = {
    {"COM1", true},        {"com5", true},  {"Com12", true},    {"COM255", true}, {"\\\\.\\COM9", true},
    {"COM", false},        {"COM0", false}, {"COM1000", false}, {"COM1x", false}, {"MEM1", false},
    {"/dev/ttyS0", false}, {"LPT1", false}, {"", false},
};

TEST(ComKind, ServesComPortNamesOnly) {
    const hostemu::ChannelKind& kind = hostemu::ComChannelKind();
    for (const NameCase& entry : kNames) EXPECT_EQ(kind.serves(entry.name), entry.served) << "\"" << entry.name << "\"";
    // A null name is answered with a refusal, not read.
    EXPECT_FALSE(kind.serves(nullptr));
}

// For a word that is not valid, settings is left empty and is not compared.
struct SettingsCase {
    uint16_t word;
    bool valid;
    LineSettings settings;
};

// The low four bits pick the baud rate, the next two the data bits (0 is eight, 1 is seven), the
// next two the parity, and 0x0100 adds a second stop bit. So 0x0096 is index 6 = 38400, seven
// bits, parity 2 = even. Parity 3 is mark, or space when 0x0200 is also set.
const SettingsCase kSettings[] = {
    {0x0000, true, {9600, 8, LineParity::kNone, 1}},
    {0x0001, true, {1200, 8, LineParity::kNone, 1}},
    {0x0006, true, {38400, 8, LineParity::kNone, 1}},
    {0x0008, true, {115200, 8, LineParity::kNone, 1}},
    {0x0096, true, {38400, 7, LineParity::kEven, 1}},
    {0x0045, true, {19200, 8, LineParity::kOdd, 1}},
    {0x0104, true, {9600, 8, LineParity::kNone, 2}},
    {0x0009, true, {300, 8, LineParity::kNone, 1}},
    {0x000D, true, {921600, 8, LineParity::kNone, 1}},
    {0x00C4, true, {9600, 8, LineParity::kMark, 1}},
    {0x02C4, true, {9600, 8, LineParity::kSpace, 1}},
    {0x000E, false, {}},  // no such baud index
    {0x0020, false, {}},  // six data bits
    {0x0200, false, {}},  // space without parity 3
    {0x2000, false, {}},  // unknown bit
};

TEST(LineSettingsWord, DecodesTheTable) {
    for (const SettingsCase& entry : kSettings) {
        LineSettings settings{};
        ASSERT_EQ(hostemu::DecodeLineSettings(entry.word, &settings), entry.valid) << std::hex << entry.word;
        // A refused word has no settings to compare or encode again.
        if (!entry.valid) continue;
        EXPECT_EQ(settings.baud, entry.settings.baud) << std::hex << entry.word;
        EXPECT_EQ(settings.dataBits, entry.settings.dataBits) << std::hex << entry.word;
        EXPECT_EQ(settings.parity, entry.settings.parity) << std::hex << entry.word;
        EXPECT_EQ(settings.stopBits, entry.settings.stopBits) << std::hex << entry.word;
        // Encoding gives a word that decodes to the same settings.
        int32_t again = hostemu::EncodeLineSettings(settings);
        // Checked before the cast below, which would turn a failure of -1 into the word 0xFFFF.
        ASSERT_GE(again, 0);
        LineSettings round{};
        ASSERT_TRUE(hostemu::DecodeLineSettings(static_cast<uint16_t>(again), &round));
        // Settings are compared, not words, because different words can mean the same line: 0x0000
        // and baud index 4 both give 9600.
        EXPECT_EQ(round.baud, settings.baud);
        EXPECT_EQ(round.dataBits, settings.dataBits);
        EXPECT_EQ(round.parity, settings.parity);
        EXPECT_EQ(round.stopBits, settings.stopBits);
    }
    // Settings that no word can express, here 50 baud and six data bits, give -1, which lies
    // outside the 16-bit words.
    EXPECT_EQ(hostemu::EncodeLineSettings({50, 8, LineParity::kNone, 1}), -1);
    EXPECT_EQ(hostemu::EncodeLineSettings({9600, 6, LineParity::kNone, 1}), -1);
}

}  // namespace
}  // namespace kaltry::windows_test

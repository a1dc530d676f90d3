// Register values in the views of --view and --order.
#include "tool/value_view.h"

#include <gtest/gtest.h>

namespace kaltry::tool {
namespace {

// One row of the table below: a way of showing the registers and the texts it must give. There is
// one text per shown value, so a 32-bit view, which joins two registers, has half as many texts as
// there are words.
struct ViewCase {
    ValueView view;
    WordOrder order;
    OutputFormat format;
    std::vector<std::string> texts;
};

TEST(ValueView, WordsInEveryView) {
    // Chosen so that each pair means something in every view. High word first, 0x3F80 0x0000 is
    // the float 1.0 and 0xFFFF 0xFFFE is 0xFFFFFFFE: 4294967294 unsigned, -2 signed and not a
    // number as a float. Low word first, the same pairs are 0x00003F80 = 16256 and 0xFFFEFFFF =
    // 4294901759.
    const std::vector<uint16_t> words = {0x3F80, 0x0000, 0xFFFF, 0xFFFE};
    // The default view depends on the format: a table shows hex, unsigned and signed side by side,
    // while JSON gets the unsigned number alone.
    const ViewCase cases[] = {
        {ValueView::kDefault,
         WordOrder::kHighFirst,
         OutputFormat::kTable,
         {"0x3F80  16256  16256", "0x0000      0      0", "0xFFFF  65535     -1", "0xFFFE  65534     -2"}},
        {ValueView::kDefault, WordOrder::kHighFirst, OutputFormat::kJson, {"16256", "0", "65535", "65534"}},
        {ValueView::kHex, WordOrder::kHighFirst, OutputFormat::kCsv, {"0x3F80", "0x0000", "0xFFFF", "0xFFFE"}},
        {ValueView::kSigned, WordOrder::kHighFirst, OutputFormat::kCsv, {"16256", "0", "-1", "-2"}},
        {ValueView::kUnsigned32, WordOrder::kHighFirst, OutputFormat::kCsv, {"1065353216", "4294967294"}},
        {ValueView::kUnsigned32, WordOrder::kLowFirst, OutputFormat::kCsv, {"16256", "4294901759"}},
        {ValueView::kSigned32, WordOrder::kHighFirst, OutputFormat::kCsv, {"1065353216", "-2"}},
        {ValueView::kFloat32, WordOrder::kHighFirst, OutputFormat::kCsv, {"1", "nan"}},
    };
    for (const ViewCase& c : cases) {
        std::vector<ShownValue> shown = ShowWords(words, 100, c.view, c.order, c.format);
        // This has to stop the test on a mismatch, because the loop below indexes texts by the
        // position in shown.
        ASSERT_EQ(shown.size(), c.texts.size()) << ViewName(Area::kWords, c.view, c.format);
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].text, c.texts[i]) << ViewName(Area::kWords, c.view, c.format) << " " << i;
            // An address names the first register of its value, so it advances by the registers
            // each value takes: from 100, the second single word is at 101 and the second pair at
            // 102.
            EXPECT_EQ(shown[i].address, 100 + static_cast<int32_t>(i) * RegistersPerValue(Area::kWords, c.view));
        }
    }
    // JSON gets numbers, and no number where a float is not one.
    std::vector<ShownValue> floats =
        ShowWords(words, 0, ValueView::kFloat32, WordOrder::kHighFirst, OutputFormat::kJson);
    EXPECT_EQ(floats[0].kind, ShownValue::Kind::kReal);
    EXPECT_DOUBLE_EQ(floats[0].real, 1.0);
    // The second pair is the NaN that CSV shows as the text "nan".
    EXPECT_EQ(floats[1].kind, ShownValue::Kind::kNone);
    // Element 2 is 0xFFFF; the signed view must carry -1 in the number itself, not just in the
    // text.
    EXPECT_EQ(ShowWords(words, 0, ValueView::kSigned, WordOrder::kHighFirst, OutputFormat::kJson)[2].integer, -1);
}

// A 32-bit value whose four bytes differ, in each byte order: the bytes
// a to d lie in the registers as the order's name says.
TEST(ValueView, PairsInEveryByteOrder) {
    struct OrderCase {
        WordOrder order;
        std::vector<uint16_t> words;  // 0x11223344 as it lies in the registers
    };
    // Two independent swaps make the four orders. kLowFirst exchanges the registers, kBytesSwapped
    // exchanges the bytes inside each register, and kLittleEndian does both: 0x4433 0x2211 becomes
    // 0x3344 0x1122, then 0x11223344.
    const OrderCase cases[] = {
        {WordOrder::kHighFirst, {0x1122, 0x3344}},
        {WordOrder::kLowFirst, {0x3344, 0x1122}},
        {WordOrder::kBytesSwapped, {0x2211, 0x4433}},
        {WordOrder::kLittleEndian, {0x4433, 0x2211}},
    };
    for (const OrderCase& c : cases) {
        // The order is checked on the bare conversion and again through ShowWords, where 287454020
        // is 0x11223344 in decimal.
        EXPECT_EQ(PairValue(c.words[0], c.words[1], c.order), 0x11223344u) << OrderName(c.order);
        std::vector<ShownValue> shown = ShowWords(c.words, 0, ValueView::kUnsigned32, c.order, OutputFormat::kCsv);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "287454020") << OrderName(c.order);
    }
    // 1.5f is 0x3FC00000.
    std::vector<ShownValue> real =
        ShowWords({0x0000, 0xC03F}, 0, ValueView::kFloat32, WordOrder::kLittleEndian, OutputFormat::kJson);
    // Swapping bytes turns 0x0000 0xC03F into 0x0000 0x3FC0, and the second register is the high
    // half, which gives 0x3FC00000.
    EXPECT_DOUBLE_EQ(real[0].real, 1.5);
}

TEST(ValueView, TextAndBcd) {
    // The lists texts and kinds run in parallel, so a new row needs a kind for each text.
    struct Case {
        ValueView view;
        WordOrder order;
        std::vector<uint16_t> words;
        std::vector<std::string> texts;
        std::vector<ShownValue::Kind> kinds;
    };
    // Text takes the high byte first, so 0x4B41 is "KA"; swapped bytes reverse that. Unprintable
    // bytes become \x escapes, and so does the backslash (0x5C), which keeps an escape distinct
    // from literal text. BCD reads each hex digit as a decimal one and keeps leading zeros; the A
    // in 0x12A4 is no decimal digit, so that value has a marked text and no number.
    const Case cases[] = {
        {ValueView::kText,
         WordOrder::kHighFirst,
         {0x4B41, 0x4C00, 0x5C7F},
         {"KA", "L\\x00", "\\x5C\\x7F"},
         {ShownValue::Kind::kText, ShownValue::Kind::kText, ShownValue::Kind::kText}},
        {ValueView::kText, WordOrder::kBytesSwapped, {0x414B}, {"KA"}, {ShownValue::Kind::kText}},
        {ValueView::kBcd,
         WordOrder::kHighFirst,
         {0x1234, 0x0009, 0x12A4},
         {"1234", "0009", "0x12A4(not-bcd)"},
         {ShownValue::Kind::kInteger, ShownValue::Kind::kInteger, ShownValue::Kind::kNone}},
        {ValueView::kBcd32, WordOrder::kHighFirst, {0x0012, 0x3456}, {"00123456"}, {ShownValue::Kind::kInteger}},
        {ValueView::kBcd32, WordOrder::kLowFirst, {0x3456, 0x0012}, {"00123456"}, {ShownValue::Kind::kInteger}},
    };
    for (const Case& c : cases) {
        std::vector<ShownValue> shown = ShowWords(c.words, 10, c.view, c.order, OutputFormat::kJson);
        ASSERT_EQ(shown.size(), c.texts.size()) << ViewName(Area::kWords, c.view, OutputFormat::kJson);
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].text, c.texts[i]) << i;
            EXPECT_EQ(shown[i].kind, c.kinds[i]) << c.texts[i];
        }
    }
    // The number is decimal 1234, not 4660, the plain value of 0x1234.
    EXPECT_EQ(ShowWords({0x1234}, 0, ValueView::kBcd, WordOrder::kHighFirst, OutputFormat::kJson)[0].integer, 1234);
}

}  // namespace
}  // namespace kaltry::tool

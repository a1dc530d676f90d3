// Register values in the views of --view and --order.
#include "tool/value_view.h"

#include <gtest/gtest.h>

namespace kaltry::tool {
namespace {

// Passes the same four registers through ShowWords under different views, word orders and formats,
// and compares each text and address with a table. Views of 32 bits join two registers into one
// value, so they list two texts where the others list four. JSON results are also checked by kind
// and number, since there a value is more than its text.
struct ViewCase {
    ValueView view;
    WordOrder order;
    OutputFormat format;
    std::vector<std::string> texts;
};

TEST(ValueView, WordsInEveryView) {
    const std::vector<uint16_t> words = {0x3F80, 0x0000, 0xFFFF, 0xFFFE};
    // High word first, 0x3F80 and 0x0000 make 0x3F800000, which is 1065353216 or the float 1; low
    // word first they make 16256. The second pair makes 0xFFFFFFFE, which is 4294967294, -2 or a
    // NaN.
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
        ASSERT_EQ(shown.size(), c.texts.size()) << ViewName(Area::kWords, c.view, c.format);
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].text, c.texts[i]) << ViewName(Area::kWords, c.view, c.format) << " " << i;
            // Addresses advance by registers, not by values: from 100, the second 32-bit value
            // stands at 102.
            EXPECT_EQ(shown[i].address, 100 + static_cast<int32_t>(i) * RegistersPerValue(Area::kWords, c.view));
        }
    }
    // JSON gets numbers, and no number where a float is not one.
    std::vector<ShownValue> floats =
        ShowWords(words, 0, ValueView::kFloat32, WordOrder::kHighFirst, OutputFormat::kJson);
    EXPECT_EQ(floats[0].kind, ShownValue::Kind::kReal);
    EXPECT_DOUBLE_EQ(floats[0].real, 1.0);
    // JSON has no way to write a NaN as a number.
    EXPECT_EQ(floats[1].kind, ShownValue::Kind::kNone);
    EXPECT_EQ(ShowWords(words, 0, ValueView::kSigned, WordOrder::kHighFirst, OutputFormat::kJson)[2].integer, -1);
}

}  // namespace
}  // namespace kaltry::tool

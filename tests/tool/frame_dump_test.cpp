/*
 * Checks the text made from raw frames: the annotated form of one frame, the two-part trace entry
 * with its hex bytes, and the note on an answer's marker. The frames are put together from
 * literals with their checksums written out, so the expected sums do not depend on the code under
 * test.
 */
#include "tool/frame_dump.h"

#include <gtest/gtest.h>

#include <string>

namespace kaltry::tool {
namespace {

struct DumpCase {
    const char* name;
    std::string bytes;
    const char* annotated;
};

// Kept apart from the text that follows: a \x escape takes in every hex digit after it, so "\x02"
// written directly before "0101" would be read as one escape.
const std::string kStx = "\x02";
const std::string kEnd = "\x03\x0D";

// The sum is the low byte over the characters between STX and checksum: "0101OK" gives 5C. With a
// stray "~" in front, 0x7E and the STX's 0x02 are added, and 0x5C becomes 0xDC. In the last case
// 0x30 + 0x7F + 0x22 + 0x31 = 0x102, shown as 02.
TEST(FrameDump, NamesControlsAndChecksTheSum) {
    const DumpCase cases[] = {
        {"word read command", kStx + "01010WRDD0100,02" + "72" + kEnd, "STX \"01010WRDD0100,02\" sum 72 ok ETX CR"},
        {"answer with values", kStx + "0101OK1234ABCD" + "30" + kEnd, "STX \"0101OK1234ABCD\" sum 30 ok ETX CR"},
        {"lower-case sum", kStx + "0101OK" + "5c" + kEnd, "STX \"0101OK\" sum 5c ok ETX CR"},
        {"wrong sum", kStx + "0101OK" + "5D" + kEnd, "STX \"0101OK\" sum 5D BAD, computed 5C ETX CR"},
        {"sum not hexadecimal", kStx + "0101OK" + "G1" + kEnd,
         "STX \"0101OK\" sum G1 not hexadecimal, computed 5C ETX CR"},
        // A stray character before STX: the STX itself is then summed, as
        // the driver's check does, and the sum no longer holds.
        {"stray before STX", "~" + kStx + "0101OK" + "5C" + kEnd,
         "\"~\" STX \"0101OK\" sum 5C BAD, computed DC ETX CR  (no STX first)"},
        {"incomplete", kStx + "0101OK12", "STX \"0101OK12\"  (incomplete: no checksum and ETX CR)"},
        {"other controls and quotes", kStx + std::string("0\x7F\"1") + "E0" + kEnd,
         "STX \"0\" <0x7F> \"\\\"1\" sum E0 BAD, computed 02 ETX CR"},
    };
    for (const DumpCase& c : cases) {
        EXPECT_EQ(AnnotateFrame(c.bytes.data(), static_cast<int>(c.bytes.size())), c.annotated) << c.name;
    }
}

TEST(FrameDump, TraceLinesShowDirectionLengthAndBytes) {
    // One STX, nine characters, two checksum digits, ETX and CR make the 14 bytes expected below.
    std::string frame = kStx + "01010INF6" + "05" + kEnd;
    std::string dump = DumpTrace("Transmit", frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(dump,
              "-> Transmit       STX \"01010INF6\" sum 05 ok ETX CR  (14 bytes)\n"
              "                  02 30 31 30 31 30 49 4E 46 36 30 35 03 0D\n");
    EXPECT_STREQ(TraceDirection("ReTransmit"), "->");
    EXPECT_STREQ(TraceDirection("OK RESPONSE"), "<-");
    // A bad response is traced with no characters.
    EXPECT_EQ(DumpTrace("Bad Response", frame.data(), 0),
              "<- Bad Response   (no characters: what was collected is dropped)\n");
    // Two bytes go on a line, each line gets the prefix, and the last one has no line end, unlike
    // the text from DumpTrace.
    EXPECT_EQ(HexBytes("\x01\x02\x03", 3, 2, "> "), "> 01 02\n> 03");
}

// The driver labels every well-formed answer "OK RESPONSE"; the marker says
// what the controller answered.
TEST(FrameDump, TheMarkerOfAnAnswerIsNamed) {
    const std::string ok =
        "\x02"
        "0101OK0103"
        "20\x03\r";
    const std::string er =
        "\x02"
        "0101ER07"
        "BD\x03\r";
    EXPECT_EQ(DescribeAnswerMarker(ok.data(), static_cast<int>(ok.size())), "marker OK");
    std::string note = DescribeAnswerMarker(er.data(), static_cast<int>(er.size()));
    // Only the start is compared, so the wording after it may change without breaking the test.
    EXPECT_EQ(note.rfind("marker ER, code 07: an error answer", 0), 0u) << note;
    // Three bytes end before any marker, and the result is an empty note.
    EXPECT_EQ(DescribeAnswerMarker("\x02"
                                   "01",
                                   3),
              "");
    EXPECT_EQ(DescribeAnswerMarker(nullptr, 0), "");
}

}  // namespace
}  // namespace kaltry::tool

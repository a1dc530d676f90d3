// The grouped frame as the engine composes it: BuildGroupedFrame walking the
// requests that wait in pendingQueue, byte for byte, with the joining tests,
// the item ceiling, the address rules and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/encode.h"
#include "host/status.h"
#include "link/build_frame.h"
#include "tests/codec/frames.h"
#include "tests/codec/port_fixture.h"

namespace {

using codec_test::Fields;
using codec_test::Frame;
using codec_test::FrameWithSum;
using codec_test::Written;
using kaltry::FrameFields;
using kaltry::FrameWriter;

// BuildGroupedFrame on a port whose pendingQueue holds the waiting requests,
// each for a unit of its own station: the frame goes into writer, joined[i]
// tells whether waiting request i moved to sentQueue behind the first, and
// items receives the frame's item count (groupCount; 0 when refused).
int16_t ComposeGrouped(const FrameFields& first, const FrameFields* waiting, int16_t count, bool* joined,
                       FrameWriter& writer, int16_t* items) {
    codec_test::PortFixture f;
    int16_t stations = 0;
    auto unitOf = [&](int32_t station) {
        for (int16_t k = 0; k < stations; ++k) {
            if (f.units[k].address == station) return k;
        }
        if (stations == codec_test::PortFixture::kUnits) ADD_FAILURE() << "more stations than units";
        f.units[stations].address = static_cast<int16_t>(station);
        return stations++;
    };
    auto make = [&](const FrameFields& fields) {
        RequestBlock* request = &f.requests[f.used++];
        codec_test::FillRequest(fields, unitOf(fields.station), request);
        return request;
    };
    RequestBlock* head = make(first);
    std::vector<RequestBlock*> behind;
    for (int16_t i = 0; i < count; ++i) {
        behind.push_back(make(waiting[i]));
        QueueAppend(&f.port.pendingQueue, behind.back());
    }
    int16_t status = kaltry::BuildGroupedFrame(head, &f.port, kaltry::StateOf(&f.port).group, writer);
    std::vector<RequestBlock*> sent = f.Sent();
    for (int16_t i = 0; i < count; ++i) {
        joined[i] = false;
        for (RequestBlock* r : sent) joined[i] = joined[i] || r == behind[static_cast<size_t>(i)];
    }
    *items = f.port.groupCount;
    EXPECT_FALSE(sent.empty()) << "the first request always goes to sentQueue";
    if (!sent.empty()) {
        EXPECT_EQ(sent.front(), head);
    }
    return status;
}

struct GroupCase {
    const char* name;
    FrameFields first;
    std::vector<FrameFields> waiting;
    std::string frame;
    std::vector<bool> joined;
    int16_t items;
};

// Each register is an item of its own, and the two digits after the command count them all: 2 + 1
// reads give 03. The sums are written out as literals. For the first frame the body's characters
// add up to 1466 = 0x5BA, of which the low byte BA is sent.
TEST(GroupedFrame, KnownFramesByteForByte) {
    static const uint16_t ff[] = {0x00FF};
    static const uint16_t oneTwo[] = {1, 2};
    const GroupCase cases[] = {
        {"two reads of one station",
         Fields(1, 4, 1, 100, 2),
         {Fields(1, 4, 1, 300, 1)},
         Frame("01010WRR03D0100,D0101,D0300", "BA"),
         {true},
         3},
        {"a bit read cannot join",
         Fields(1, 4, 1, 100, 2),
         {Fields(1, 4, 0, 5, 1, nullptr, 1)},
         Frame("01010WRR02D0100,D0101", "86"),
         {false},
         2},
        {"two word writes",
         Fields(1, 5, 1, 100, 1, ff),
         {Fields(1, 5, 1, 500, 2, oneTwo)},
         Frame("01010WRW03D0100,00FF,D0500,0001,D0501,0002", "B8"),
         {true},
         3},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameWriter writer;
        kaltry::WriterReset(writer);
        bool joined[8] = {};
        int16_t items = -1;
        // A wrong status ends the whole test here, since the frame and counts below mean nothing
        // without a composed frame.
        ASSERT_EQ(
            ComposeGrouped(c.first, c.waiting.data(), static_cast<int16_t>(c.waiting.size()), joined, writer, &items),
            kaltry::kStatusOk);
        EXPECT_EQ(Written(writer), c.frame);
        EXPECT_EQ(items, c.items);
        for (size_t i = 0; i < c.joined.size(); ++i) EXPECT_EQ(joined[i], c.joined[i]) << "waiting " << i;
    }
}

// The ceiling is tested on the items already in the group, not on the total after joining, which
// is why a group can end above 32.
TEST(GroupedFrame, JoiningTestsAndTheItemCeiling) {
    // Seven reads of 4 and one of 3 (31 items) let one more of 4 join: 35.
    std::vector<FrameFields> waiting;
    for (int i = 1; i < 7; ++i) waiting.push_back(Fields(1, 4, 1, 10 * i, 4));
    waiting.push_back(Fields(1, 4, 1, 70, 3));
    waiting.push_back(Fields(1, 4, 1, 80, 4));
    waiting.push_back(Fields(1, 4, 1, 90, 1));  // 35 is not below 32: stays
    FrameWriter writer;
    kaltry::WriterReset(writer);
    bool joined[16] = {};
    int16_t items = 0;
    ASSERT_EQ(ComposeGrouped(Fields(1, 4, 1, 0, 4), waiting.data(), static_cast<int16_t>(waiting.size()), joined,
                             writer, &items),
              kaltry::kStatusOk);
    EXPECT_EQ(items, 35);
    // The item count is decimal: 35 items read 35, not 23.
    std::string body = "01010WRR35";
    for (int r = 0; r < 9; ++r) {
        // Here r counts the head as 0, so r is waiting request r - 1, and r == 7 is the read of 3
        // at address 70.
        int count = r == 7 ? 3 : 4;
        for (int j = 0; j < count; ++j) {
            char item[16];
            std::snprintf(item, sizeof item, "D%04d,", 10 * r + j);
            body += item;
        }
    }
    // Every item brought a comma; the last one has to go before the sum is taken over the body.
    body.pop_back();
    EXPECT_EQ(Written(writer), FrameWithSum(body));
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(joined[i]) << i;
    EXPECT_FALSE(joined[8]);
}

// The length follows from the fullest group: 10 characters of header, 35 items of 10 (as
// D0000,FFFF) and 34 commas between them make 394; the two sum digits and three framing characters
// bring it to 399.
TEST(GroupedFrame, LargestGroupedWriteIs399Characters) {
    static const uint16_t values[] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    std::vector<FrameFields> waiting;
    // The same counts as in the read test, 4 + 6 * 4 + 3 = 31 before the last 4 join. No request
    // takes more than the four entries of values.
    for (int i = 1; i < 9; ++i) waiting.push_back(Fields(1, 5, 1, 10 * i, i == 7 ? 3 : 4, values));
    FrameWriter writer;
    kaltry::WriterReset(writer);
    bool joined[16] = {};
    int16_t items = 0;
    ASSERT_EQ(ComposeGrouped(Fields(1, 5, 1, 0, 4, values), waiting.data(), static_cast<int16_t>(waiting.size()),
                             joined, writer, &items),
              kaltry::kStatusOk);
    EXPECT_EQ(items, 35);
    EXPECT_EQ(writer.length, 399);
}

TEST(GroupedFrame, ItemAddressesMustFitAndAreTheLowSixteenBits) {
    FrameWriter writer;
    bool joined[4] = {};
    int16_t items = 0;
    // A joiner whose last item would be 10000 does not join; the frame goes on.
    const FrameFields waiting[] = {Fields(1, 4, 1, 9998, 4), Fields(1, 4, 1, 9996, 4)};
    kaltry::WriterReset(writer);
    // 9998 with 4 registers would run to 10001, past four digits, while 9996 with 4 ends exactly
    // at 9999. The request passed over does not end the walk: the one behind it still joins.
    ASSERT_EQ(ComposeGrouped(Fields(1, 4, 1, 1, 1), waiting, 2, joined, writer, &items), 0);
    EXPECT_EQ(Written(writer), FrameWithSum("01010WRR05D0001,D9996,D9997,D9998,D9999"));
    EXPECT_FALSE(joined[0]);
    EXPECT_TRUE(joined[1]);

    // A first request whose items cannot be written heads no frame.
    kaltry::WriterReset(writer);
    // The waiting request is the one that joined above, so its staying behind shows that a refused
    // head stops the walk before any joining.
    EXPECT_EQ(ComposeGrouped(Fields(1, 4, 1, 9998, 4), waiting + 1, 1, joined, writer, &items), 15);
    EXPECT_FALSE(joined[0]);
    kaltry::WriterReset(writer);
    // The low sixteen bits of -1 are 65535, which four digits cannot hold; 0x10007 below leaves 7,
    // which they can.
    EXPECT_EQ(ComposeGrouped(Fields(1, 4, 1, -1, 1), waiting + 1, 1, joined, writer, &items), 15);

    // 65536 + 7 goes out as 0007, like every address field.
    kaltry::WriterReset(writer);
    ASSERT_EQ(ComposeGrouped(Fields(1, 4, 1, 0x10007, 1), nullptr, 0, joined, writer, &items), 0);
    EXPECT_EQ(Written(writer), FrameWithSum("01010WRR01D0007"));
}

TEST(GroupedFrame, FirstRequestsWithoutAGroupedCommandAreRefused) {
    static const uint16_t values[] = {1};
    // In turn: a write of data type 2, kinds 20 and 21, a write without values, and a station of
    // 300.
    const FrameFields firsts[] = {Fields(1, 5, 2, 1, 1, values), Fields(1, 20, 1, 1, 1), Fields(1, 21, 1, 1, 1, values),
                                  Fields(1, 5, 1, 1, 1, nullptr), Fields(300, 4, 1, 1, 1)};
    for (const FrameFields& first : firsts) {
        FrameWriter writer;
        kaltry::WriterReset(writer);
        bool joined[1] = {};
        int16_t items = 7;
        // An equal request waits behind each head, so a station or type mismatch cannot be what
        // keeps it from joining.
        const FrameFields waiting[] = {first};
        EXPECT_EQ(ComposeGrouped(first, waiting, 1, joined, writer, &items), kaltry::kStatusUnsupported);
        EXPECT_FALSE(joined[0]);
        EXPECT_EQ(items, 0);
    }
}

TEST(GroupedFrame, FirstRequestOfNoRegistersKeepsItsItemCount) {
    FrameWriter writer;
    kaltry::WriterReset(writer);
    bool joined[1] = {};
    int16_t items = 0;
    // A bit read cannot join a word read, so the count stays 00 and the frame ends right after it,
    // with no item and no comma, yet the status is ok.
    const FrameFields waiting[] = {Fields(1, 4, 0, 1, 1, nullptr, 1)};
    ASSERT_EQ(ComposeGrouped(Fields(1, 4, 1, 1, 0), waiting, 1, joined, writer, &items), 0);
    EXPECT_EQ(Written(writer), FrameWithSum("01010WRR00"));
}

}  // namespace

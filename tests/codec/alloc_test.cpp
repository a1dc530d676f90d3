// Building frames and parsing answers allocate nothing: this executable
// replaces the global allocation routines with counting ones
// (counting_allocator.cpp).
#include <gtest/gtest.h>


#include "link/build_frame.h"
#include "codec/encode.h"
#include "codec/group_frame.h"
#include "codec/parse.h"
#include "tests/codec/counting_allocator.h"
#include "tests/codec/port_fixture.h"

namespace {

using codec_test::Req;

// Queues reads, a bit write, a probe and a request with an address too large for its field, then
// counts the allocations while BuildFrame works through them.
TEST(Allocation, BuildingFramesAllocatesNothing) {
    codec_test::PortFixture f;
    // Requests are prepared first: the fixture's vectors allocate.
    for (int i = 0; i < 9; ++i) f.Add(Req{4, 1, 0, 10 * i, 4});
    // 16 words of 16 bits hold the 256 bits of the count.
    RequestBlock* bitWrite = f.Make(Req{5, 0, 0, 1, 256, std::vector<uint16_t>(16, 0x5A5A)});
    RequestBlock* probe = f.Make(Req{3, 1, 2, 0, 1});
    RequestBlock* refused = f.Make(Req{4, 1, 0, 10000, 1});

    // The count is a running total for the process, so the test takes the difference of two
    // readings.
    long before = codec_test::AllocationCount();
    int built = kaltry::BuildFrame(&f.port);  // grouped read of 32
    // DrainSent runs between the two readings, so it must not allocate either.
    f.DrainSent();
    built += kaltry::BuildFrame(&f.port);  // the ninth alone
    f.DrainSent();
    // These three join the queue after the reads have gone out, so none of them can take part in
    // the grouping of the nine reads.
    QueueAppend(&f.port.pendingQueue, bitWrite);
    QueueAppend(&f.port.pendingQueue, probe);
    QueueAppend(&f.port.pendingQueue, refused);
    for (int i = 0; i < 3; ++i) {
        built += kaltry::BuildFrame(&f.port);
        f.DrainSent();
    }
    // Read before the EXPECT lines, since the test framework may allocate on its own account.
    long during = codec_test::AllocationCount() - before;

    // The return values of all five calls add up to 5, the call for the refused request included.
    EXPECT_EQ(built, 5);
    EXPECT_EQ(during, 0);
}

TEST(Allocation, PureEncodersAllocateNothing) {
    static const uint16_t values[4] = {1, 2, 3, 4};
    kaltry::FrameFields write{1, 5, 1, 16, 30, 4, values};
    kaltry::FrameWriter writer;

    long before = codec_test::AllocationCount();
    kaltry::WriterReset(writer);
    int16_t single = kaltry::EncodeSingleFrame(write, writer);
    kaltry::WriterReset(writer);
    int16_t info = kaltry::EncodeInfoFrame(7, writer);
    long during = codec_test::AllocationCount() - before;

    EXPECT_EQ(single, 0);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(during, 0);
}

// The grouped write, composed by the engine from its queue.
TEST(Allocation, GroupedWriteAllocatesNothing) {
    codec_test::PortFixture f;
    for (int i = 0; i < 8; ++i) f.Add(Req{5, 1, 0, 10 * i, 4, {1, 2, 3, 4}});

    long before = codec_test::AllocationCount();
    int built = kaltry::BuildFrame(&f.port);
    long during = codec_test::AllocationCount() - before;

    EXPECT_EQ(built, 1);
    // Eight writes of 4 values each: the group counts values, not requests.
    EXPECT_EQ(f.port.groupCount, 32);
    EXPECT_EQ(during, 0);
}

TEST(Allocation, ParsingAnswersAllocatesNothing) {
    // The STX is a literal of its own because a hex escape takes in all hex digits that follow:
    // "\x020101" would be one character. The two digits before the ETX are the checksum; here the
    // characters from 0101 to FFFF sum to 0x403, which gives 03.
    char words[] = "\x02" "0101OK00070008FFFF03\x03\r";
    char bits[] = "\x02" "0101OK1011000000000000" "5F\x03\r";
    char ack[] = "\x02" "0101ER02BB\x03\r";
    char info[] = "\x02" "0101OKABC-123 V28D\x03\r";
    uint16_t area[kaltry::kWordAreaValues];
    uint16_t bitValues[1];
    int32_t errorFlag = 0;

    long before = codec_test::AllocationCount();
    int16_t n = kaltry::DecodeWordResponse(words, area, &errorFlag);
    int16_t b = kaltry::DecodeBitResponse(bits, bitValues, 16, 0, &errorFlag);
    kaltry::LocateResponseData(ack, &errorFlag);
    // The calls share errorFlag, so the result for the ER answer is saved before LocateInfoText
    // can change it.
    int32_t ackFlag = errorFlag;
    const char* text = kaltry::LocateInfoText(info, &errorFlag);
    long during = codec_test::AllocationCount() - before;

    EXPECT_EQ(n, 3);
    EXPECT_EQ(b, 1);
    // The answer starts with 1011, yet the value is 0x0006, not the 0x000D that those characters
    // would give when placed from bit 0 upwards.
    EXPECT_EQ(bitValues[0], 0x0006);
    EXPECT_EQ(ackFlag, 1);
    // The "8D" after "V2" is the checksum and must not show in the text.
    EXPECT_STREQ(text, "ABC-123 V2");
    EXPECT_EQ(during, 0);
}

// The counter itself works: a plain allocation is seen.
TEST(Allocation, CounterSeesAllocations) {
    long before = codec_test::AllocationCount();
    void* p = ::operator new(16);  // a direct call, which cannot be elided
    long during = codec_test::AllocationCount() - before;
    ::operator delete(p);
    // With a counter stuck at one value, the other tests would pass without proving anything.
    EXPECT_EQ(during, 1);
}

}  // namespace

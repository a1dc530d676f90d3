// Frames through the host's interface: requests submitted to Driver, the
// poll timer fired on the virtual clock, the frames the driver writes to the
// channel, and the completions of requests that no frame can carry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hostemu/memory_channel.h"
#include "support/driver_host.h"
#include "tests/codec/frames.h"

namespace {

using codec_test::Frame;
using codec_test::FrameWithSum;
using kaltry::test::DriverHost;
using kaltry::test::OpenedPort;

constexpr int32_t kUnsupported = 15;
constexpr int32_t kChannelCheckFailed = 11;
constexpr uint16_t kUnmappedHostError = 8200;

// A port with station 1 registered and its probe answered, ready to send.
struct ReadyPort {
    // Leaves the port with nothing in Written and its probe completed, so a test can compare
    // Written with its own frames alone.
    explicit ReadyPort(DriverHost& driverHost) : host(driverHost) {
        port = host.OpenPort("MEM1", 4);
        RequestBlock& probe = host.ProbeUnit(port.index, "1");
        unit = probe.unit;
        // The probe goes out once the response timer, restarted by the
        // registration, has let the port send.
        for (int tick = 0; tick < 40 && host.Written(port.index).empty(); ++tick) host.AdvanceClock(100);
        EXPECT_EQ(host.Written(port.index), std::vector<std::string>{FrameWithSum("01010WRDD0003,01")});
        // The probe is a read of one word at D0003, so the answer carries a single word.
        host.Delivered(port.index, FrameWithSum("0101OK0000"));
        EXPECT_EQ(host.CompletionCount(probe), 1);
        // The unary plus hands the macro a promoted copy instead of a reference to the record's
        // own field, and makes a narrow type print as a number.
        EXPECT_EQ(+host.LastCompletion(probe).status, 0);
        host.ClearWritten(port.index);
    }

    // Builds a read (kind 4) but does not submit it; the caller does, and so chooses the order in
    // the queue. Bits have width 1, words 16.
    RequestBlock& Read(int8_t dataType, int32_t address, int16_t count, void* data) {
        return host.Keep(host.Request(4)
                             .Port(port.index)
                             .Unit(unit)
                             .DataType(dataType)
                             .Width(dataType == 0 ? 1 : 16)
                             .Address(address)
                             .Count(count)
                             .Data(data));
    }

    DriverHost& host;
    OpenedPort port;
    int16_t unit = -1;
};

TEST(FramesOnTheLine, GroupedReadThenBitReadAtAddressZero) {
    DriverHost host;
    ReadyPort line(host);
    uint16_t a[2] = {}, b[1] = {}, bits[1] = {};
    RequestBlock& first = line.Read(1, 100, 2, a);
    RequestBlock& second = line.Read(1, 300, 1, b);
    RequestBlock& bitRead = line.Read(0, 0, 16, bits);
    host.Submit(first);
    host.Submit(second);
    host.Submit(bitRead);
    // Taken after the submits, so the rise of one checked below belongs to the frame: two requests
    // grouped in it count as one read.
    uint32_t readsBefore = line.port.record->readRequests;

    host.AdvanceClock(100);
    // Both word reads travel in one frame of three items, D0100 and D0101 for the first and D0300
    // for the second; the bit read has to wait for a frame of its own.
    ASSERT_EQ(host.Written(line.port.index), std::vector<std::string>{Frame("01010WRR03D0100,D0101,D0300", "BA")});
    EXPECT_EQ(+line.port.record->readRequests, readsBefore + 1);
    // The answer's words follow the order of the items: 0007 and 0008 go to the first request,
    // FFFF to the second.
    host.Delivered(line.port.index, Frame("0101OK00070008FFFF", "03"));
    EXPECT_EQ(+host.LastCompletion(first).status, 0);
    EXPECT_EQ(+host.LastCompletion(second).status, 0);
    EXPECT_EQ(a[0], 0x0007);
    EXPECT_EQ(a[1], 0x0008);
    EXPECT_EQ(b[0], 0xFFFF);
    EXPECT_EQ(host.CompletionCount(bitRead), 0);

    host.ClearWritten(line.port.index);
    host.AdvanceClock(100);
    // A read of more than one bit at address 0 goes out with address 0001, while its count stays
    // 16.
    ASSERT_EQ(host.Written(line.port.index), std::vector<std::string>{Frame("01010BRDI0001,016", "97")});
    host.Delivered(line.port.index, Frame("0101OK1011000000000000", "5F"));
    EXPECT_EQ(host.CompletionCount(bitRead), 1);
    EXPECT_EQ(bits[0], 0x0006);
    EXPECT_EQ(host.HostMisuse(), "");
}

constexpr int32_t kBadDataType = 24;

struct RefusedCase {
    const char* name;
    int8_t kind;
    int8_t dataType;
    int32_t address;
    int16_t count;
    int32_t status;  // what the completion reports
};

// Requests whose values no frame can carry complete with status 15 at the
// poll tick, nothing goes on the line, and the next request goes out as usual.
// A read of an unknown data type is settled by the completion's decode step,
// which reports such a read as 24 whether or not a frame went out.
TEST(FramesOnTheLine, RequestsThatCannotBeFramedCompleteWithoutTransmitting) {
    // The limits come from the fixed-width fields: four digits for an address, two for a word
    // count, three for a bit count. The 600-bit write fits its count field but needs 23 characters
    // around the bits, 623 in all, against a frame area of 600.
    const RefusedCase cases[] = {
        {"address 10000", 4, 1, 10000, 1, kUnsupported},
        {"negative address", 4, 1, -5, 2, kUnsupported},
        {"100 words", 4, 1, 1, 100, kUnsupported},
        {"1000 bits", 4, 0, 1, 1000, kUnsupported},
        {"bit write past 600 characters", 5, 0, 1, 600, kUnsupported},
        {"word write of 100 values", 5, 1, 1, 100, kUnsupported},
        {"write of an unknown data type", 5, 3, 1, 8, kUnsupported},
        {"second form of read", 20, 1, 1, 8, kUnsupported},
        {"read of an unknown data type", 4, 3, 1, 8, kBadDataType},
    };
    // Each case gets a new host and port, so that a refusal cannot affect the case after it.
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverHost host;
        ReadyPort line(host);
        // 256 bytes cover the largest count in the table: 100 words take 200 bytes and 1000 bits
        // take 125.
        static uint16_t data[128];
        RequestBlock& refused = host.Keep(host.Request(c.kind)
                                              .Port(line.port.index)
                                              .Unit(line.unit)
                                              .DataType(c.dataType)
                                              .Width(c.dataType == 0 ? 1 : 16)
                                              .Address(c.address)
                                              .Count(c.count)
                                              .Data(data));
        host.Submit(refused);
        host.AdvanceClock(100);
        EXPECT_EQ(host.CompletionCount(refused), 1);
        EXPECT_EQ(+host.LastCompletion(refused).status, c.status);
        EXPECT_EQ(+host.LastCompletion(refused).hostError, kUnmappedHostError);
        // Nothing was written for the refused request, so the frame of the next read can be
        // compared below without clearing first.
        EXPECT_TRUE(host.Written(line.port.index).empty());

        uint16_t values[2] = {};
        RequestBlock& next = line.Read(1, 100, 2, values);
        host.Submit(next);
        host.AdvanceClock(100);
        EXPECT_EQ(host.Written(line.port.index), std::vector<std::string>{Frame("01010WRDD0100,02", "72")});
        host.Delivered(line.port.index, Frame("0101OK1234ABCD", "30"));
        EXPECT_EQ(+host.LastCompletion(next).status, 0);
        EXPECT_EQ(values[1], 0xABCD);
    }
}

// Word writes of every count a frame carries, with values that take every
// digit in every place, go on the line exactly as written out one by one;
// the acknowledgement completes each.
TEST(FramesOnTheLine, WordWritesOfEveryCountCarryEveryValue) {
    DriverHost host;
    ReadyPort line(host);
    uint32_t state = 12345;
    // 99 is the largest count that two digits hold.
    for (int16_t count = 1; count <= 99; ++count) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<uint16_t> values(static_cast<size_t>(count));
        std::string digits;
        for (int16_t j = 0; j < count; ++j) {
            // A generator with a fixed start gives the same values on every run. The state carries
            // over from one count to the next, so the writes differ in their data; the value is
            // taken from bits 12 to 27, as the lowest bits of such a generator repeat soon.
            state = state * 1664525u + 1013904223u;
            values[static_cast<size_t>(j)] =
                static_cast<uint16_t>(count % 3 == 0 ? 0x1111u * static_cast<unsigned>(j % 16) : state >> 12);
            char word[8];
            std::snprintf(word, sizeof word, "%04X", values[static_cast<size_t>(j)]);
            digits += word;
        }
        // This is 9999 - 4 * count, from 9995 for one word down to 9603 for 99. Each count gets
        // its own address, and the last register written stays below 9999 (9603 + 98 = 9701).
        int32_t address = 9999 - count - 3 * count;
        RequestBlock& write = host.Keep(host.Request(5)
                                            .Port(line.port.index)
                                            .Unit(line.unit)
                                            .DataType(1)
                                            .Width(16)
                                            .Address(address)
                                            .Count(count)
                                            .Data(values.data()));
        host.Submit(write);
        host.AdvanceClock(100);
        char head[32];
        std::snprintf(head, sizeof head, "01010WWRD%04d,%02d,", static_cast<int>(address), static_cast<int>(count));
        ASSERT_EQ(host.Written(line.port.index), std::vector<std::string>{FrameWithSum(head + digits)});
        // The write has to complete within this round, because its data belongs to the values
        // vector, which ends with the round.
        host.Delivered(line.port.index, FrameWithSum("0101OK"));
        ASSERT_EQ(host.CompletionCount(write), 1);
        ASSERT_EQ(+host.LastCompletion(write).status, 0);
        // Without this the next round would find two frames in Written.
        host.ClearWritten(line.port.index);
    }
    EXPECT_EQ(host.HostMisuse(), "");
}

// A grouped read whose requests pass a hundred and end at 9999: the items on
// the line, and each request's values from the answer.
TEST(FramesOnTheLine, GroupedReadItemsAcrossTheHundreds) {
    DriverHost host;
    ReadyPort line(host);
    // With the counts below, several runs cross a hundred or a thousand (98 to 101, 1099 to 1100,
    // 2998 to 3000), one ends at 9999 and one is address 0 alone. They add up to 29 items, few
    // enough for one group of 32.
    const int32_t addresses[] = {98, 199, 9996, 1099, 400, 0, 7777, 5099, 2998};
    const int16_t counts[] = {4, 3, 4, 2, 4, 1, 4, 4, 3};
    constexpr int kRequests = 9;
    uint16_t values[kRequests][4] = {};
    RequestBlock* requests[kRequests];
    std::string items;
    std::string answer = "0101OK";
    int itemCount = 0;
    for (int r = 0; r < kRequests; ++r) {
        requests[r] = &line.Read(1, addresses[r], counts[r], values[r]);
        host.Submit(*requests[r]);
        for (int j = 0; j < counts[r]; ++j, ++itemCount) {
            char item[16];
            std::snprintf(item, sizeof item, "%sD%04d", itemCount == 0 ? "" : ",", addresses[r] + j);
            items += item;
            // Each word tells its request and its place: request 8, word 2 is 0x7878 + 0x2222 =
            // 0x9A9A. No two of these values are equal, so a word delivered to the wrong place
            // fails the comparison below. The largest possible, 0xABAB, still fits four digits.
            std::snprintf(item, sizeof item, "%04X", static_cast<unsigned>(0x0F0F * r + 0x1111 * j));
            answer += item;
        }
    }
    host.AdvanceClock(100);
    char head[32];
    // The count in the frame is of single registers, 29 here, not of the nine requests.
    std::snprintf(head, sizeof head, "01010WRR%02d", itemCount);
    ASSERT_EQ(host.Written(line.port.index), std::vector<std::string>{FrameWithSum(head + items)});
    host.Delivered(line.port.index, FrameWithSum(answer));
    for (int r = 0; r < kRequests; ++r) {
        SCOPED_TRACE("request " + std::to_string(r));
        EXPECT_EQ(host.CompletionCount(*requests[r]), 1);
        EXPECT_EQ(+host.LastCompletion(*requests[r]).status, 0);
        for (int j = 0; j < counts[r]; ++j) EXPECT_EQ(values[r][j], static_cast<uint16_t>(0x0F0F * r + 0x1111 * j));
    }
    EXPECT_EQ(host.HostMisuse(), "");
}

// The station field is two hex digits, so 255 (ff) is the highest that a frame can name and 256 is
// refused with status 15.
TEST(FramesOnTheLine, ProbeOfAStationNoFrameCarriesCompletesWithoutTransmitting) {
    DriverHost host;
    ReadyPort line(host);
    RequestBlock& probe = host.ProbeUnit(line.port.index, "256");
    // Stops at the completion; the limit of 40 ticks turns a probe that never completes into a
    // failed check instead of an endless loop.
    for (int tick = 0; tick < 40 && host.CompletionCount(probe) == 0; ++tick) host.AdvanceClock(100);
    EXPECT_EQ(+host.LastCompletion(probe).status, kUnsupported);
    EXPECT_TRUE(host.Written(line.port.index).empty());
}

TEST(FramesOnTheLine, FailedChannelCheckCompletesTheProbeWithoutTransmitting) {
    DriverHost host;
    ReadyPort line(host);
    hostemu::MemoryFaults faults;
    // Set only after ReadyPort has finished, since its own probe has to get through. The
    // completion is expected to report 11, not this 6.
    faults.checkResult = 6;
    hostemu::SetMemoryFaults(host.Channel(line.port.index), faults);
    RequestBlock& probe = host.ProbeUnit(line.port.index, "2");
    for (int tick = 0; tick < 40 && host.CompletionCount(probe) == 0; ++tick) host.AdvanceClock(100);
    EXPECT_EQ(+host.LastCompletion(probe).status, kChannelCheckFailed);
    EXPECT_EQ(+host.LastCompletion(probe).dataType, 0);  // not rewritten: the kind-3 request as it came
    EXPECT_TRUE(host.Written(line.port.index).empty());
}

}  // namespace

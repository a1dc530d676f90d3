// BuildFrame on a port record: the form chosen for what waits, grouping and
// its joining rules, the probe rewrite, the statistics, and requests that
// cannot be framed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/build_frame.h"
#include "host/status.h"
#include "tests/codec/frames.h"
#include "tests/codec/port_fixture.h"

namespace {

using codec_test::Frame;
using codec_test::FrameWithSum;
using codec_test::PortFixture;
using codec_test::Req;

// Units of the fixture: 0 station 1, 1 station 2, 2 station 5, 3 station 10,
// 4 station 1 again.
Req Read(int16_t unit, int32_t address, int16_t count) { return Req{4, 1, unit, address, count}; }
// The second field is the data type, 0 for bits and 1 for words; the first is the kind, 4 for a
// read and 5 for a write.
Req BitRead(int16_t unit, int32_t address, int16_t count) { return Req{4, 0, unit, address, count}; }
// The count is taken from the values, so the two cannot disagree. Cases that need a mismatch build
// a Req directly.
Req Write(int16_t unit, int32_t address, std::vector<uint16_t> values) {
    return Req{5, 1, unit, address, static_cast<int16_t>(values.size()), values};
}

// A grouped frame names every register by itself: from 100 with count 2 gives "D0100,D0101,". The
// trailing comma stays so that lists can be joined by plain appending.
std::string ReadItems(int32_t from, int count) {
    std::string items;
    for (int j = 0; j < count; ++j) {
        char item[16];
        std::snprintf(item, sizeof item, "D%04d,", from + j);
        items += item;
    }
    return items;
}

// The body of a grouped read of requests of 4 registers at 10 * i, then the
// given tail; the last "," dropped.
std::string GroupBody(int items, const std::string& list) {
    // The two digits count registers, not requests. The list must hold at least one item,
    // otherwise dropping the last character would cut into this number.
    char head[16];
    std::snprintf(head, sizeof head, "01010WRR%02d", items);
    std::string body = head + list;
    body.pop_back();
    return body;
}

// One call of BuildFrame: the requests that wait, the exact frame expected, and where each request
// ends up. A pending index belongs in either sent or left, so the lists also show that no request
// is lost.
struct BuildCase {
    const char* name;
    std::vector<Req> pending;
    std::string frame;
    std::vector<int> sent;  // indices of pending, in sentQueue order
    std::vector<int> left;  // indices of pending still waiting, in order
    // Registers in the group, 0 for a single frame: reads of 2 and 1 registers give 3.
    int16_t groupCount;
    // 1 for a grouped frame, for writes as well as reads; 0 for the other forms.
    uint32_t groupedRead;
};

// The addresses lie 10 apart with 4 registers each, so the requests never form one continuous
// range.
std::vector<Req> FourEach(int requests) {
    std::vector<Req> list;
    for (int i = 0; i < requests; ++i) list.push_back(Read(0, 10 * i, 4));
    return list;
}

std::string FourEachItems(int requests) {
    std::string list;
    for (int i = 0; i < requests; ++i) list += ReadItems(10 * i, 4);
    return list;
}

// The first waiting request decides the form. A word read of up to 4 registers becomes a grouped
// frame as soon as anything else waits, even if that other request cannot join; with nothing
// waiting, or with 5 registers, it goes out as a single read.
std::vector<BuildCase> BuildCases() {
    std::vector<BuildCase> cases;
    // The second argument is the check sum: the low byte, in hex, of the sum of the body's
    // characters. For this body the sum is 882, or 0x372, so "72".
    cases.push_back({"word read of 2 with nothing waiting: single", {Read(0, 100, 2)}, Frame("01010WRDD0100,02", "72"),
                     {0}, {}, 0, 0});
    cases.push_back({"word read of 4 while another waits: grouped alone",
                     {Read(0, 100, 4), BitRead(0, 5, 1)},
                     FrameWithSum(GroupBody(4, ReadItems(100, 4))),
                     {0},
                     {1},
                     4,
                     1});
    cases.push_back({"word read of 5: single whatever waits",
                     {Read(0, 100, 5), Read(0, 200, 1)},
                     FrameWithSum("01010WRDD0100,05"),
                     {0},
                     {1},
                     0,
                     0});
    cases.push_back({"two reads of one station", {Read(0, 100, 2), Read(0, 300, 1)},
                     Frame("01010WRR03D0100,D0101,D0300", "BA"), {0, 1}, {}, 3, 1});
    // The form stays grouped although nothing joins, because something was waiting when it was
    // chosen.
    cases.push_back({"a waiting bit read cannot join", {Read(0, 100, 2), BitRead(0, 7, 3)},
                     Frame("01010WRR02D0100,D0101", "86"), {0}, {1}, 2, 1});
    cases.push_back({"two word writes", {Write(0, 100, {0x00FF}), Write(0, 500, {1, 2})},
                     Frame("01010WRW03D0100,00FF,D0500,0001,D0501,0002", "B8"), {0, 1}, {}, 3, 1});
    {
        // With 32 registers in the group no further request is taken, so the ninth keeps waiting.
        std::vector<Req> nine = FourEach(9);
        cases.push_back({"8 x 4 = 32 items, the ninth waits", nine, FrameWithSum(GroupBody(32, FourEachItems(8))),
                         {0, 1, 2, 3, 4, 5, 6, 7}, {8}, 32, 1});
    }
    {
        // The limit is tested before a request is added, not after. 7 x 4 + 3 = 31 is still below
        // 32, so the next read of 4 joins whole and makes 35; the read of 1 after it has to wait.
        std::vector<Req> list = FourEach(7);
        list.push_back(Read(0, 70, 3));
        list.push_back(Read(0, 80, 4));
        list.push_back(Read(0, 90, 1));
        cases.push_back({"31 + 4 = 35 items", list,
                         FrameWithSum(GroupBody(35, FourEachItems(7) + ReadItems(70, 3) + ReadItems(80, 4))),
                         {0, 1, 2, 3, 4, 5, 6, 7, 8}, {9}, 35, 1});
    }
    // A joiner must be a word read of at most 4 registers for the same station. Unit 4 joins
    // because it is station 1 too, while unit 1 is station 2 and stays. Those passed over remain
    // in pendingQueue in their old order, and the search goes on behind them.
    cases.push_back({"skips keep queue order",
                     {Read(0, 100, 1), Write(0, 110, {1}), BitRead(0, 120, 2), Read(1, 130, 1), Read(0, 140, 5),
                      Read(0, 300, 2), Req{17, 1, 0, 150, 1}, Req{4, 2, 0, 160, 1}, Read(4, 400, 1),
                      Req{20, 1, 0, 170, 1}},
                     FrameWithSum(GroupBody(4, ReadItems(100, 1) + ReadItems(300, 2) + ReadItems(400, 1))),
                     {0, 5, 8},
                     {1, 2, 3, 4, 6, 7, 9},
                     4,
                     1});
    cases.push_back({"a grouped write takes no reads", {Write(0, 100, {7}), Read(0, 200, 1), Write(0, 300, {8})},
                     FrameWithSum("01010WRW02D0100,0007,D0300,0008"), {0, 2}, {1}, 2, 1});
    cases.push_back({"a grouped read takes no writes", {Read(0, 100, 1), Write(0, 200, {1}), Read(0, 300, 1)},
                     FrameWithSum("01010WRR02D0100,D0300"), {0, 2}, {1}, 2, 1});
    // Data type 7 turns a read or a write into the same fixed body; the request's address and
    // count do not appear in it.
    cases.push_back({"text read: information frame whatever waits", {Req{4, 7, 0, 0, 40}, Read(0, 1, 1)},
                     Frame("01010INF6", "05"), {0}, {1}, 0, 0});
    cases.push_back({"text write: information frame as well", {Req{5, 7, 0, 0, 40}}, Frame("01010INF6", "05"), {0}, {}, 0,
                     0});
    cases.push_back({"bit read is never grouped", {BitRead(0, 0, 16), BitRead(0, 20, 2)},
                     Frame("01010BRDI0001,016", "97"), {0}, {1}, 0, 0});
    // Bits go out lowest first: 0x000D is binary 01101 in five bits, sent as "10110".
    cases.push_back({"bit write is never grouped", {Req{5, 0, 0, 10, 5, {0x000D}}, Req{5, 0, 0, 20, 1, {1}}},
                     Frame("01010BWRI0010,005,10110", "C7"), {0}, {1}, 0, 0});
    // Unit 2 is station 5. The request's own address 999 and count 2 are replaced, so the frame
    // asks for one word at D0003.
    cases.push_back({"unit probe goes out alone", {Req{3, 1, 2, 999, 2}, Read(2, 1, 1)},
                     Frame("05010WRDD0003,01", "77"), {0}, {1}, 0, 0});
    cases.push_back({"unit check goes out alone", {Req{17, 0, 2, 999, 40}, Read(2, 1, 1)},
                     Frame("05010WRDD0003,01", "77"), {0}, {1}, 0, 0});
    // The station is written as two lower-case hex digits, so 10 becomes "0a" and not "10".
    cases.push_back({"station 10 is 0a", {Read(3, 0, 1)}, Frame("0a010WRDD0000,01", "A0"), {0}, {}, 0, 0});
    // Registers 9998 to 10001 would run past the four-digit address. The joiner is left out as a
    // whole, with none of its items in the frame, and the frame goes out grouped with one item.
    cases.push_back({"a joiner whose items do not fit stays waiting", {Read(0, 100, 1), Read(0, 9998, 4)},
                     FrameWithSum("01010WRR01D0100"), {0}, {1}, 1, 1});
    return cases;
}

TEST(BuildFrame, FormsAndGrouping) {
    for (const BuildCase& c : BuildCases()) {
        SCOPED_TRACE(c.name);
        PortFixture f;
        std::vector<RequestBlock*> added;
        // Keeps the block pointers in the order of pending, so the queue checks below compare the
        // very same blocks and not just equal contents.
        for (const Req& r : c.pending) added.push_back(f.Add(r));

        ASSERT_EQ(kaltry::BuildFrame(&f.port), 1);
        EXPECT_EQ(f.Tx(), c.frame);
        // The unary plus hands EXPECT_EQ a promoted copy of the value instead of a reference to
        // the field.
        EXPECT_EQ(+f.port.status, 0);
        EXPECT_EQ(+f.port.groupCount, c.groupCount);
        EXPECT_EQ(+f.port.groupedRead, c.groupedRead);
        std::vector<RequestBlock*> sent, left;
        for (int i : c.sent) sent.push_back(added[static_cast<size_t>(i)]);
        for (int i : c.left) left.push_back(added[static_cast<size_t>(i)]);
        EXPECT_EQ(f.Sent(), sent);
        EXPECT_EQ(f.Pending(), left);
        // Only the request that heads the frame is stamped.
        EXPECT_EQ(+added[0]->stamp, codec_test::kServiceStamp);
        // Requests that joined and requests that still wait both keep their earlier stamp of 1.
        for (size_t i = 1; i < added.size(); ++i) EXPECT_EQ(+added[i]->stamp, 1u);
    }
}

TEST(BuildFrame, NothingPendingOrAFrameInFlightBuildsNothing) {
    PortFixture f;
    // With an empty queue the result is 0, and status and txLength keep the 99 and 77 they held
    // before the call.
    EXPECT_EQ(kaltry::BuildFrame(&f.port), 0);
    EXPECT_EQ(+f.port.status, 99);
    EXPECT_EQ(+f.port.txLength, 77);

    RequestBlock* inFlight = f.Make(Read(0, 1, 1));
    // A request in sentQueue means that its frame is still in flight. That alone blocks the next
    // build, even though another request waits.
    QueueAppend(&f.port.sentQueue, inFlight);
    RequestBlock* waiting = f.Add(Read(0, 2, 1));
    // Set by hand to show that the early return does not clear them: they still describe the frame
    // in flight.
    f.port.groupedRead = 1;
    f.port.groupCount = 3;
    EXPECT_EQ(kaltry::BuildFrame(&f.port), 0);
    EXPECT_EQ(f.Sent(), std::vector<RequestBlock*>{inFlight});
    EXPECT_EQ(f.Pending(), std::vector<RequestBlock*>{waiting});
    EXPECT_EQ(+f.port.status, 99);
    EXPECT_EQ(+f.port.txLength, 77);
    EXPECT_EQ(+f.port.groupedRead, 1u);
    EXPECT_EQ(+f.port.groupCount, 3);
    EXPECT_EQ(+waiting->stamp, 1u);
    EXPECT_TRUE(f.TxBufferUntouched());
}

TEST(BuildFrame, EachBuildDescribesOnlyItsOwnFrame) {
    PortFixture f;
    f.Add(Read(0, 100, 2));
    f.Add(Read(0, 300, 1));
    ASSERT_EQ(kaltry::BuildFrame(&f.port), 1);
    EXPECT_EQ(+f.port.groupedRead, 1u);
    // Without this the first frame would still count as in flight and the second build would
    // return 0.
    f.DrainSent();
    f.Add(BitRead(0, 5, 16));
    ASSERT_EQ(kaltry::BuildFrame(&f.port), 1);
    // The bit read is a single frame, so both group fields must be cleared again and not keep the
    // 1 and 3 of the frame before.
    EXPECT_EQ(+f.port.groupedRead, 0u);
    EXPECT_EQ(+f.port.groupCount, 0);
    EXPECT_EQ(f.Tx(), FrameWithSum("01010BRDI0005,016"));
}

TEST(BuildFrame, ProbesAreRewrittenToOneWordAtInitUnitAddress) {
    // Kind 3 is the unit probe and 17 the unit check. Both are rewritten in the same way from the
    // driver parameters.
    struct Case {
        int8_t kind;
        int16_t initType;
        int32_t initUnitAddress;
        std::string frame;
    };
    const Case cases[] = {
        {3, 1, 3, Frame("05010WRDD0003,01", "77")},
        {17, 1, 3, Frame("05010WRDD0003,01", "77")},
        {3, 2, 42, FrameWithSum("05010WRDD0042,01")},
        {17, 0, 9999, FrameWithSum("05010WRDD9999,01")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        PortFixture f;
        // Starts from the current parameters, so that only the two init fields differ.
        kaltry::DriverParameters now = kaltry::CurrentParameters();
        now.initType = c.initType;
        now.initUnitAddress = c.initUnitAddress;
        kaltry::SetParameters(now);
        // Starts as a read of 40 bits at 500 with width 1, and regType is set to 7 below, so each
        // rewritten field visibly changes its value.
        RequestBlock* probe = f.Add(Req{c.kind, 0, 2, 500, 40, {}, 1});
        probe->regType = 7;
        ASSERT_EQ(kaltry::BuildFrame(&f.port), 1);
        EXPECT_EQ(f.Tx(), c.frame);
        EXPECT_EQ(+f.port.status, 0);
        EXPECT_EQ(+probe->dataType, 1);
        EXPECT_EQ(+probe->count, 1);
        EXPECT_EQ(+probe->width, 16);
        EXPECT_EQ(+probe->address, c.initUnitAddress);
        EXPECT_EQ(+probe->regType, c.initType);
        // Only the probe of kind 3 asks for the channel check, exactly once per frame; the unit
        // check of kind 17 skips it.
        EXPECT_EQ(codec_test::ChannelCheckCalls(), c.kind == 3 ? 1 : 0);
    }
}

TEST(BuildFrame, FailedChannelCheckLeavesTheProbeUnchangedAndPutsNothingOnTheLine) {
    PortFixture f;
    codec_test::SetChannelCheckResult(4);
    RequestBlock* probe = f.Add(Req{3, 0, 2, 500, 40, {}, 1});
    RequestBlock* waiting = f.Add(Read(2, 1, 1));
    // The result is still 1, because the probe was taken from pendingQueue and moved to sentQueue.
    // A caller has to look at status and txLength to learn that there is nothing to transmit.
    ASSERT_EQ(kaltry::BuildFrame(&f.port), 1);
    EXPECT_EQ(+f.port.status, kaltry::kStatusChannelCheck);
    EXPECT_EQ(+f.port.txLength, 0);
    EXPECT_TRUE(f.TxBufferUntouched());
    EXPECT_EQ(f.Sent(), std::vector<RequestBlock*>{probe});
    // The failed probe does not make the same call go on to the next request.
    EXPECT_EQ(f.Pending(), std::vector<RequestBlock*>{waiting});
    // The rewrite happens only after the check has passed, so the probe still holds its original
    // values.
    EXPECT_EQ(+probe->dataType, 0);
    EXPECT_EQ(+probe->count, 40);
    EXPECT_EQ(+probe->address, 500);
    EXPECT_EQ(+probe->width, 1);

    // The unit check makes no channel check at all.
    PortFixture g;
    // The failing result is set for this port as well, so a status of 0 shows that kind 17 never
    // consults it.
    codec_test::SetChannelCheckResult(4);
    g.Add(Req{17, 0, 2, 500, 40, {}, 1});
    ASSERT_EQ(kaltry::BuildFrame(&g.port), 1);
    EXPECT_EQ(+g.port.status, 0);
    EXPECT_EQ(codec_test::ChannelCheckCalls(), 0);
}

// The kind of the first request decides: 4 counts as a read and 5 as a write, while kinds 3, 17
// and 20 count as neither. A group of three reads adds 1, and a write that is refused is counted
// all the same.
TEST(BuildFrame, StatisticsCountOncePerFrameByTheFirstRequest) {
    struct Case {
        const char* name;
        std::vector<Req> pending;
        uint32_t reads;
        uint32_t writes;
    };
    const Case cases[] = {
        {"grouped read of three requests", {Read(0, 1, 1), Read(0, 2, 1), Read(0, 3, 1)}, 1, 0},
        {"grouped write of two requests", {Write(0, 1, {1}), Write(0, 2, {2})}, 0, 1},
        {"single write", {Write(0, 1, {1, 2, 3, 4, 5})}, 0, 1},
        {"single bit read", {BitRead(0, 1, 8)}, 1, 0},
        {"text read", {Req{4, 7, 0, 0, 40}}, 1, 0},
        {"unit probe", {Req{3, 1, 0, 0, 1}}, 0, 0},
        {"unit check", {Req{17, 1, 0, 0, 1}}, 0, 0},
        {"second form of read", {Req{20, 1, 0, 0, 1}}, 0, 0},
        {"write that cannot be framed", {Req{5, 1, 0, 10000, 1, {1}}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortFixture f;
        // Unequal starting values other than zero show that the counters are added to, not
        // overwritten, and that the two are not mixed up.
        f.port.readRequests = 10;
        f.port.writeRequests = 20;
        for (const Req& r : c.pending) f.Add(r);
        ASSERT_EQ(kaltry::BuildFrame(&f.port), 1);
        EXPECT_EQ(+f.port.readRequests, 10 + c.reads);
        EXPECT_EQ(+f.port.writeRequests, 20 + c.writes);
    }
}

// A request that must be refused, with whatever waits behind it. The refusal takes only the first
// request; the others stay pending and are neither framed nor dropped by the same call.
struct RefusedCase {
    const char* name;
    std::vector<Req> pending;  // the first is refused
    std::vector<int> left;     // what still waits afterwards
    int16_t station;           // station of unit 1 for this case
};

// A request whose values no frame can carry goes to sentQueue with status 15
// and nothing to transmit (txLength 0); the port then frames the next
// request as usual.
TEST(BuildFrame, RequestsThatCannotBeFramedPutNothingOnTheLine) {
    // Many of the values sit just past what a field can hold: the station has two hex digits, so
    // 256 fails; the address has four digits, so 10000 fails; a word count has two digits, so 100
    // fails; a bit count has three, so 1000 fails.
    const RefusedCase cases[] = {
        {"station 256", {Read(1, 1, 1)}, {}, 256},
        {"station -1", {Read(1, 1, 1)}, {}, -1},
        {"grouped station 300", {Read(1, 1, 1), Read(1, 2, 1)}, {1}, 300},
        {"unit outside the table", {Read(9, 1, 1)}, {}, 2},
        {"negative unit", {Read(-1, 1, 1)}, {}, 2},
        {"negative address", {Read(0, -1, 1)}, {}, 2},
        {"address 10000", {Read(0, 10000, 1)}, {}, 2},
        {"100 words", {Read(0, 1, 100)}, {}, 2},
        {"1000 bits", {BitRead(0, 1, 1000)}, {}, 2},
        {"negative count", {Read(0, 1, -2)}, {}, 2},
        {"negative grouped count", {Read(0, 1, -2), Read(0, 9, 1)}, {1}, 2},
        {"bit write longer than the work area", {Req{5, 0, 0, 1, 600, std::vector<uint16_t>(40, 0xFFFF)}}, {}, 2},
        {"word write of 100 values", {Req{5, 1, 0, 1, 100, std::vector<uint16_t>(100, 1)}}, {}, 2},
        {"grouped first item past 9999", {Read(0, 9998, 4), Read(0, 1, 1)}, {1}, 2},
        {"read of an unknown data type", {Req{4, 2, 0, 1, 8}}, {}, 2},
        {"write of an unknown data type", {Req{5, 3, 0, 1, 8, {1}}}, {}, 2},
        {"grouped write of an unknown data type", {Req{5, 2, 0, 1, 1, {1}}, Req{5, 2, 0, 2, 1, {1}}}, {1}, 2},
        {"second form of read", {Req{20, 1, 0, 1, 1}}, {}, 2},
        {"second form of read, grouped", {Req{20, 1, 0, 1, 1}, Req{20, 1, 0, 2, 1}}, {1}, 2},
        {"second form of write", {Req{21, 1, 0, 1, 1, {1}}}, {}, 2},
        {"unknown kind", {Req{-56, 1, 0, 1, 1}}, {}, 2},
        {"information frame for station 256", {Req{4, 7, 1, 0, 40}}, {}, 256},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        PortFixture f;
        // Only unit 1 is changed, so the station matters just for the cases that address unit 1.
        // The others pass 2, its usual station.
        f.units[1].address = c.station;
        std::vector<RequestBlock*> added;
        for (const Req& r : c.pending) added.push_back(f.Add(r));
        ASSERT_EQ(kaltry::BuildFrame(&f.port), 1);
        EXPECT_EQ(+f.port.status, kaltry::kStatusUnsupported);
        EXPECT_EQ(+f.port.txLength, 0);
        // Holds for the grouped cases as well: a refused group leaves no group fields behind for
        // whoever handles the result.
        EXPECT_EQ(+f.port.groupedRead, 0u);
        EXPECT_EQ(+f.port.groupCount, 0);
        // Values are found not to fit before anything reaches txBuffer, so no half-written frame
        // is left in it.
        EXPECT_TRUE(f.TxBufferUntouched());
        EXPECT_EQ(f.Sent(), std::vector<RequestBlock*>{added[0]});
        std::vector<RequestBlock*> left;
        for (int i : c.left) left.push_back(added[static_cast<size_t>(i)]);
        EXPECT_EQ(f.Pending(), left);

        // The port keeps working.
        f.DrainSent();
        f.DrainSent();
        // Taking the request is all the work, hence the empty body. The read added next must be
        // alone, since a read of 2 with another request waiting would go out in the grouped form.
        while (QueueTakeFirst(&f.port.pendingQueue) != nullptr) {
        }
        f.Add(Read(0, 100, 2));
        ASSERT_EQ(kaltry::BuildFrame(&f.port), 1);
        EXPECT_EQ(+f.port.status, 0);
        EXPECT_EQ(f.Tx(), FrameWithSum("01010WRDD0100,02"));
    }
}

TEST(BuildFrame, ProbeAtAnAddressNoFieldCarriesIsRefused) {
    PortFixture f;
    kaltry::DriverParameters now = kaltry::CurrentParameters();
    // The request's own address 0 would fit. The refusal comes from the address put in by the
    // rewrite, as 12000 needs five digits.
    now.initUnitAddress = 12000;
    kaltry::SetParameters(now);
    RequestBlock* probe = f.Add(Req{17, 1, 0, 0, 1});
    ASSERT_EQ(kaltry::BuildFrame(&f.port), 1);
    EXPECT_EQ(+f.port.status, kaltry::kStatusUnsupported);
    EXPECT_EQ(+f.port.txLength, 0);
    // The refused probe still moves to sentQueue, like any other request that cannot be framed.
    EXPECT_EQ(f.Sent(), std::vector<RequestBlock*>{probe});
}

TEST(BuildFrame, LongestFramesFitTheTransmitBuffer) {
    PortFixture f;
    // 577 bits need 37 words, as 36 words hold only 576. The body is 18 characters up to the comma
    // after the count plus 577 bits, 595 in all, and the framing adds 5 to make 600.
    f.Add(Req{5, 0, 0, 1, 577, std::vector<uint16_t>(37, 0x5555)});
    ASSERT_EQ(kaltry::BuildFrame(&f.port), 1);
    EXPECT_EQ(+f.port.status, 0);
    EXPECT_EQ(+f.port.txLength, 600);
    EXPECT_EQ(f.port.txBuffer[0], '\x02');
    EXPECT_EQ(f.port.txBuffer[599], '\r');
    // The byte right after the frame still holds the fill value, so nothing was written past the
    // 600 bytes.
    EXPECT_EQ(static_cast<uint8_t>(f.port.txBuffer[600]), 0xAA);
}

}  // namespace

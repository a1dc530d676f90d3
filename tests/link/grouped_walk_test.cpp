// The engine's walk of pendingQueue for a grouped frame, against a plain
// walk written here from the codec's steps that looks every request's
// station up in the unit table: the same frame, the same requests joining in
// the same order, the same item count and the same members kept for handing
// out the answer's values. And what BuildNextFrame tells the poll tick about
// the queues.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/group_frame.h"
#include "host/status.h"
#include "link/build_frame.h"
#include "platform/port_lock.h"
#include "port/port_state.h"
#include "tests/codec/frames.h"
#include "tests/codec/port_fixture.h"

namespace {

using codec_test::PortFixture;
using codec_test::Req;
using kaltry::FrameFields;
using kaltry::FrameWriter;
using kaltry::GroupMember;

struct Walk {
    int16_t status = 0;
    std::string frame;
    bool failed = false;
    std::vector<RequestBlock*> sent;
    int16_t items = 0;
    std::vector<GroupMember> members;
};

// The plain walk: every request's fields from FieldsOfRequest, in queue
// order, through the codec's joining test.
Walk PlainWalk(const PortRecord& port, RequestBlock* first, const std::vector<RequestBlock*>& waiting) {
    Walk walk;
    FrameWriter writer;
    kaltry::WriterReset(writer);
    FrameFields head;
    kaltry::FieldsOfRequest(&port, first, &head);
    kaltry::GroupFrame group;
    kaltry::BeginFrame(writer, head.station);
    bool started = !writer.failed && kaltry::BeginGroup(group, writer, head) == kaltry::kStatusOk;
    walk.sent.push_back(first);
    if (!started) {
        walk.status = kaltry::kStatusUnsupported;
        walk.frame = codec_test::Written(writer);
        walk.failed = writer.failed;
        return walk;
    }
    if (head.count > 0) walk.members.push_back(GroupMember{first, head.address, head.count, 0});
    for (RequestBlock* request : waiting) {
        FrameFields fields;
        kaltry::FieldsOfRequest(&port, request, &fields);
        if (!kaltry::GroupJoins(group, fields)) continue;
        if (fields.count > 0) walk.members.push_back(GroupMember{request, fields.address, fields.count, group.items});
        kaltry::AddGroupItems(group, writer, fields);
        walk.sent.push_back(request);
    }
    kaltry::EndGroup(group, writer);
    kaltry::EndFrame(writer);
    walk.items = group.items;
    walk.status = kaltry::FinishedStatus(writer);
    walk.frame = codec_test::Written(writer);
    walk.failed = writer.failed;
    return walk;
}

// BuildGroupedFrame on the fixture's port, its queues and kept group.
Walk EngineWalk(PortFixture& f, RequestBlock* first) {
    Walk walk;
    FrameWriter writer;
    kaltry::WriterReset(writer);
    f.port.groupCount = 0;
    walk.status = kaltry::BuildGroupedFrame(first, &f.port, kaltry::StateOf(&f.port).group, writer);
    walk.sent = f.Sent();
    const kaltry::FramedGroup& kept = kaltry::StateOf(&f.port).group;
    walk.members.assign(kept.members, kept.members + kept.memberCount);
    walk.items = f.port.groupCount;
    walk.frame = codec_test::Written(writer);
    walk.failed = writer.failed;
    return walk;
}

void ExpectSameWalk(const Walk& engine, const Walk& plain) {
    EXPECT_EQ(engine.status, plain.status);
    EXPECT_EQ(engine.sent, plain.sent);
    EXPECT_EQ(engine.frame, plain.frame);
    EXPECT_EQ(engine.failed, plain.failed);
    EXPECT_EQ(engine.items, plain.items);
    ASSERT_EQ(engine.members.size(), plain.members.size());
    for (size_t k = 0; k < plain.members.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(engine.members[k].request, plain.members[k].request);
        EXPECT_EQ(engine.members[k].address, plain.members[k].address);
        EXPECT_EQ(engine.members[k].count, plain.members[k].count);
        EXPECT_EQ(engine.members[k].firstItem, plain.members[k].firstItem);
    }
}

// Runs both walks over the same head and waiting requests.
void CompareWalks(const Req& head, const std::vector<Req>& waiting) {
    PortFixture f;
    RequestBlock* first = f.Make(head);
    std::vector<RequestBlock*> behind;
    for (const Req& r : waiting) behind.push_back(f.Add(r));
    Walk plain = PlainWalk(f.port, first, behind);
    Walk engine = EngineWalk(f, first);
    ExpectSameWalk(engine, plain);
    // Whoever did not join is still waiting, in its order.
    std::vector<RequestBlock*> left;
    for (RequestBlock* r : behind) {
        bool joined = false;
        for (RequestBlock* s : plain.sent) joined = joined || s == r;
        if (!joined) left.push_back(r);
    }
    EXPECT_EQ(f.Pending(), left);
}

// The fixture's units: 0 and 4 are both station 1, 1 is station 2, 2 is 5,
// 3 is 10; 5 and -1 are outside the table.
TEST(GroupedWalk, StationsByUnit) {
    struct Case {
        const char* name;
        Req head;
        std::vector<Req> waiting;
        size_t joined;  // requests in sentQueue after the walk
    };
    const Case cases[] = {
        {"the head's own unit", {4, 1, 0, 100, 2}, {{4, 1, 0, 200, 2}, {4, 1, 0, 300, 1}}, 3},
        {"another unit of the same station", {4, 1, 0, 100, 2}, {{4, 1, 4, 200, 2}}, 2},
        {"a unit of another station", {4, 1, 0, 100, 2}, {{4, 1, 1, 200, 2}, {4, 1, 0, 300, 1}}, 2},
        {"units outside the table", {4, 1, 0, 100, 2}, {{4, 1, 5, 200, 2}, {4, 1, -1, 300, 1}}, 1},
        {"a head outside the table", {4, 1, 5, 100, 2}, {{4, 1, 5, 200, 2}, {4, 1, 0, 300, 1}}, 1},
        {"the other unit heads", {4, 1, 4, 100, 2}, {{4, 1, 0, 200, 2}, {4, 1, 3, 300, 1}, {4, 1, 4, 400, 4}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompareWalks(c.head, c.waiting);
        PortFixture f;
        RequestBlock* first = f.Make(c.head);
        for (const Req& r : c.waiting) f.Add(r);
        EngineWalk(f, first);
        EXPECT_EQ(f.Sent().size(), c.joined);
    }
}

// Many generated queues: reads and writes of words and bits, counts from -1
// to 5, addresses near the field's ends and past 16 bits, units in and out of
// the table.
TEST(GroupedWalk, GeneratedQueuesMatchThePlainWalk) {
    std::mt19937 random(20261224);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto request = [&]() {
        Req r{};
        r.kind = static_cast<int8_t>(pick(0, 9) < 7 ? 4 : pick(0, 3) == 0 ? 20 : 5);
        r.dataType = static_cast<int8_t>(pick(0, 9) < 8 ? 1 : 0);
        r.unit = static_cast<int16_t>(pick(-1, 5));
        const int32_t addresses[] = {0, 1, 9995, 9996, 9999, 10000, 0x10007, -1, 65535};
        r.address = pick(0, 3) == 0 ? addresses[pick(0, 8)] : pick(0, 9999);
        r.count = static_cast<int16_t>(pick(0, 9) == 0 ? -1 : pick(0, 5));
        if (r.kind == 5) {
            for (int i = 0; i < 5; ++i) r.values.push_back(static_cast<uint16_t>(pick(0, 0xFFFF)));
        }
        return r;
    };
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        Req head = request();
        std::vector<Req> waiting;
        int n = pick(0, 14);
        for (int i = 0; i < n; ++i) waiting.push_back(request());
        CompareWalks(head, waiting);
        if (testing::Test::HasFailure()) break;
    }
}

// What the build tells the poll tick: in flight and nothing to do change
// nothing; a built frame leaves its requests in sentQueue.
TEST(BuildNextFrame, OutcomeTellsWhatSentQueueHolds) {
    using kaltry::BuildOutcome;
    struct Case {
        const char* name;
        bool inFlight;
        std::vector<Req> pending;
        BuildOutcome outcome;
        size_t sent;
    };
    const Case cases[] = {
        {"both queues empty", false, {}, BuildOutcome::kIdle, 0},
        {"a frame in flight", true, {{4, 1, 0, 100, 2}}, BuildOutcome::kInFlight, 1},
        {"one read", false, {{4, 1, 0, 100, 2}}, BuildOutcome::kBuilt, 1},
        {"a read of many with another waiting",
         false,
         {{4, 1, 0, 100, 35}, {4, 1, 0, 200, 2}},
         BuildOutcome::kBuilt,
         1},
        {"a small read with others that join",
         false,
         {{4, 1, 0, 100, 2}, {4, 1, 0, 200, 2}, {4, 1, 0, 300, 2}},
         BuildOutcome::kBuilt,
         3},
        {"a request that cannot be framed", false, {{9, 1, 0, 100, 2}}, BuildOutcome::kBuilt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortFixture f;
        kaltry::StateOf(&f.port) = kaltry::PortState{};
        if (c.inFlight) QueueAppend(&f.port.sentQueue, f.Make({4, 1, 0, 1, 1}));
        std::vector<RequestBlock*> pending;
        for (const Req& r : c.pending) pending.push_back(f.Add(r));
        kaltry::PortContext ctx{&f.port, &kaltry::StateOf(&f.port), f.port.portIndex, 0};
        kaltry::PortLock& lock = kaltry::PortLockOf(&f.port);
        kaltry::PortLockEnter(lock);
        BuildOutcome outcome = kaltry::BuildNextFrame(ctx);
        kaltry::PortLockLeave(lock);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(f.Sent().size(), c.sent);
        if (outcome != BuildOutcome::kBuilt) {
            EXPECT_EQ(static_cast<int32_t>(f.port.status), 99) << "nothing built, nothing changed";
            EXPECT_TRUE(f.TxBufferUntouched());
            EXPECT_EQ(f.Pending(), pending);
        } else {
            EXPECT_EQ(f.Sent().front(), pending.front());
            EXPECT_EQ(f.port.txLength == 0, f.port.status != 0) << "a frame, or a status and nothing to send";
        }
        EXPECT_EQ(kaltry::BuildFrame(&f.port), 0) << "a second build finds the frame in flight";
    }
}

}  // namespace

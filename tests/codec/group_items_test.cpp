// The grouped frame's steps, as the engine takes them: the items of every
// request that joins, for reads and writes, against a plain reference written
// with snprintf. The addresses run over every change of the hundreds (99 to 100,
// 199 to 200) and up to 9999, the highest the field carries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/group_frame.h"
#include "host/records.h"
#include "host/status.h"
#include "tests/codec/frames.h"
#include "tests/codec/generated.h"

namespace {

using codec_test::Fields;
using kaltry::FrameFields;
using kaltry::FrameWriter;
using kaltry::GroupFrame;

struct Registers {
    int32_t address;
    int16_t count;
};

// The values a write's item j of run r carries.
uint16_t Value(size_t r, int j) { return static_cast<uint16_t>(0x9E37u * (r + 1) + 0x0F1u * static_cast<unsigned>(j)); }

std::string Reference(bool write, const std::vector<Registers>& runs) {
    std::string text = write ? "WRW" : "WRR";
    int items = 0;
    std::string body;
    for (size_t r = 0; r < runs.size(); ++r) {
        for (int j = 0; j < runs[r].count; ++j, ++items) {
            char item[16];
            if (write) {
                std::snprintf(item, sizeof item, "D%04d,%04X,", runs[r].address + j, Value(r, j));
            } else {
                std::snprintf(item, sizeof item, "D%04d,", runs[r].address + j);
            }
            body += item;
        }
    }
    if (!body.empty()) body.pop_back();
    char count[16];
    std::snprintf(count, sizeof count, "%02d", items);
    return text + count + body;
}

// The group of fields[0] with every later entry joining it, composed into a
// fresh writer as the engine composes it.
void ComposeGroup(const std::vector<FrameFields>& fields, FrameWriter& writer, GroupFrame& group) {
    kaltry::WriterReset(writer);
    ASSERT_EQ(kaltry::BeginGroup(group, writer, fields[0]), kaltry::kStatusOk);
    for (size_t r = 1; r < fields.size(); ++r) kaltry::AddGroupItems(group, writer, fields[r]);
    kaltry::EndGroup(group, writer);
}

TEST(GroupItems, EveryJoinerItemByItemAgainstAPlainReference) {
    const std::vector<std::vector<Registers>> groups = {
        {{0, 1}},
        {{0, 0}},
        {{0, 0}, {5, 2}},
        {{98, 4}, {199, 3}, {0, 4}},
        {{9996, 4}, {9999, 1}, {96, 4}, {1099, 2}},
        {{100, 4}, {200, 4}, {300, 4}, {400, 4}, {500, 4}, {600, 4}, {700, 4}, {799, 3}, {9998, 2}},
        {{1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 3}, {9, 4}},
        {{1234, 3}, {4321, 0}, {5678, 1}},
    };
    for (bool write : {false, true}) {
        for (const std::vector<Registers>& runs : groups) {
            std::vector<std::vector<uint16_t>> values(runs.size());
            std::vector<FrameFields> fields;
            for (size_t r = 0; r < runs.size(); ++r) {
                for (int j = 0; j < runs[r].count; ++j) values[r].push_back(Value(r, j));
                fields.push_back(Fields(
                    1, write ? kaltry::kKindWrite : kaltry::kKindRead, kaltry::kDataWords, runs[r].address,
                    runs[r].count, values[r].empty() ? reinterpret_cast<const void*>(&runs[r]) : values[r].data()));
            }
            const std::string expected = Reference(write, runs);
            SCOPED_TRACE(expected);
            FrameWriter writer;
            GroupFrame group;
            ComposeGroup(fields, writer, group);
            ASSERT_FALSE(writer.failed);
            EXPECT_EQ(std::string(writer.text, writer.length), expected);
            int items = 0;
            for (const Registers& run : runs) items += run.count;
            EXPECT_EQ(group.items, items);
        }
    }
}

// Generated groups: runs of one to four registers, some of up to twelve,
// whose addresses often pass a hundred or end at 9999, up to the most items
// a frame holds, give the reference's text.
TEST(GroupItems, GeneratedGroupsAgainstThePlainReference) {
    codec_test::Generated generated(17);
    for (int round = 0; round < 2000; ++round) {
        bool write = round % 3 == 0;
        std::vector<Registers> runs;
        int items = 0;
        int runCount = 1 + static_cast<int>(generated.Below(12));
        for (int r = 0; r < runCount; ++r) {
            // A request that joins brings one to four; the steps take more
            // from a later one, up to what the frame holds.
            int16_t count = static_cast<int16_t>(1 + generated.Below(r > 0 && generated.Below(5) == 0 ? 12 : 4));
            if (items + count > kaltry::wire::kGroupItemMax) break;
            int32_t address;
            switch (generated.Below(4)) {
                case 0: address = static_cast<int32_t>(100 * generated.Below(100) + 100 - generated.Below(4)); break;
                case 1: address = 10000 - count; break;
                case 2: address = static_cast<int32_t>(generated.Below(10)); break;
                default:
                    address = static_cast<int32_t>(generated.Below(10000 - static_cast<uint32_t>(count) + 1));
                    break;
            }
            if (address + count > 10000) address = 10000 - count;
            runs.push_back(Registers{address, count});
            items += count;
        }
        std::vector<std::vector<uint16_t>> values(runs.size());
        std::vector<FrameFields> fields;
        for (size_t r = 0; r < runs.size(); ++r) {
            for (int j = 0; j < runs[r].count; ++j) values[r].push_back(Value(r, j));
            fields.push_back(Fields(1, write ? kaltry::kKindWrite : kaltry::kKindRead, kaltry::kDataWords,
                                    runs[r].address, runs[r].count, values[r].data()));
        }
        const std::string expected = Reference(write, runs);
        SCOPED_TRACE(expected);
        FrameWriter writer;
        GroupFrame group;
        ComposeGroup(fields, writer, group);
        ASSERT_FALSE(writer.failed);
        ASSERT_EQ(group.items, items);
        ASSERT_EQ(std::string(writer.text, writer.length), expected);
    }
}

// Items that cannot be written, or more of them than any frame holds, fail
// the writer and the group; a group of the most items a frame holds ends
// well. A request of thousands of registers is refused as it joins, so no
// item count ever wraps round.
TEST(GroupItems, RefusedItemsFailTheGroup) {
    const uint16_t values[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        FrameFields joiner;
        int joiners;
        bool fails;
    };
    const Case cases[] = {
        {"the most items a frame holds", Fields(1, kaltry::kKindRead, kaltry::kDataWords, 0, 4), 8, false},
        {"one item past them", Fields(1, kaltry::kKindRead, kaltry::kDataWords, 0, 4), 9, true},
        {"thousands of registers", Fields(1, kaltry::kKindRead, kaltry::kDataWords, 0, 9000), 8, true},
        {"an address past 9999", Fields(1, kaltry::kKindRead, kaltry::kDataWords, 9998, 3), 1, true},
        {"a negative address", Fields(1, kaltry::kKindRead, kaltry::kDataWords, -1, 1), 1, true},
        {"a negative count", Fields(1, kaltry::kKindRead, kaltry::kDataWords, 0, -1), 1, true},
        {"a write without data", Fields(1, kaltry::kKindRead, kaltry::kDataWords, 0, 2), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool write = std::string(c.name) == "a write without data";
        FrameFields first =
            Fields(1, write ? kaltry::kKindWrite : kaltry::kKindRead, kaltry::kDataWords, 10, 3, values);
        FrameWriter writer;
        kaltry::WriterReset(writer);
        GroupFrame group;
        ASSERT_EQ(kaltry::BeginGroup(group, writer, first), kaltry::kStatusOk);
        for (int i = 0; i < c.joiners; ++i) kaltry::AddGroupItems(group, writer, c.joiner);
        kaltry::EndGroup(group, writer);
        EXPECT_EQ(writer.failed, c.fails);
        if (!c.fails) {
            EXPECT_EQ(group.items, kaltry::wire::kGroupItemMax);
        }
        EXPECT_LE(group.items, kaltry::wire::kGroupItemMax);
        EXPECT_LE(writer.length, kaltry::wire::kFrameArea);
    }
}

}  // namespace

#include "codec/group_frame.h"

#include <cstring>

#include "codec/frame_sum.h"
#include "host/status.h"

namespace kaltry {
namespace {

// The address field of item j: the low 16 bits of address + j, computed
// without signed overflow.
int32_t ItemAddress(int32_t address, int32_t j) {
    return FrameAddress(static_cast<int32_t>(static_cast<uint32_t>(address) + static_cast<uint32_t>(j)));
}

bool IsGroupWrite(int8_t kind) { return kind == kKindWrite; }

}  // namespace

static_assert(wire::kHeaderLength + wire::kCommandLength + wire::kItemCountDigits +
                      wire::kGroupItemMax * (wire::kWriteItemLength + 1) + wire::kTrailerLength <=
                  wire::kFrameArea,
              "the largest grouped frame fits the work area, so a joining request never overflows it");

const char* GroupCommand(int8_t kind, int8_t dataType) {
    if (kind == kKindRead) return wire::kGroupRead;
    if (kind == kKindWrite && dataType == kDataWords) return wire::kGroupWrite;
    return nullptr;
}

bool GroupItemsFit(const FrameFields& fields) {
    if (fields.count < 0 || fields.count >= wire::kGroupCountLimit) return false;
    if (IsGroupWrite(fields.kind) && fields.count > 0 && fields.data == nullptr) return false;
    return fields.count == 0 || ItemAddressesFit(ItemAddress(fields.address, 0), fields.count);
}

bool GroupJoins(const GroupFrame& group, const FrameFields& candidate) {
    return candidate.kind == group.kind && candidate.count < wire::kGroupCountLimit &&
           candidate.dataType == group.dataType && group.items < wire::kGroupJoinLimit &&
           candidate.station == group.station && GroupItemsFit(candidate);
}

Status BeginGroup(GroupFrame& group, FrameWriter& writer, const FrameFields& first) {
    group.kind = first.kind;
    group.dataType = first.dataType;
    group.station = first.station;
    group.items = 0;
    group.runCount = 0;
    group.countAt = writer.length;
    const char* command = GroupCommand(first.kind, first.dataType);
    if (command == nullptr || !GroupItemsFit(first)) {
        WriterFail(writer);
        return kStatusUnsupported;
    }
    PutText(writer, command, wire::kCommandLength);
    group.countAt = writer.length;
    WriterReserve(writer, wire::kItemCountDigits);
    AddGroupItems(group, writer, first);
    return writer.failed ? kStatusUnsupported : kStatusOk;
}

namespace {

// The low pair of an address's four digits, in the high half of the word
// the four are stored as.
struct LowDigitWordTable {
    uint32_t words[100];
    constexpr LowDigitWordTable() : words() {
        for (int i = 0; i < 100; ++i) words[i] = (kDecimalPairs.pairs[i] & 0xFFFF) << 16;
    }
};
constexpr LowDigitWordTable kLowDigitWords{};

// An address's hundreds and the rest, for the addresses an item carries
// (0 to 9999): address * 5243 / 2^19 is address / 100 for every address
// below 43699, with one multiplication and no division.
inline void SplitAddress(int32_t address, int32_t* high, int32_t* low) {
    uint32_t hundreds = (static_cast<uint32_t>(address) * 5243u) >> 19;
    *high = static_cast<int32_t>(hundreds);
    *low = address - static_cast<int32_t>(hundreds) * 100;
}

// "D", the four digits, ",".
inline void PutReadItem(char* at, uint32_t digits) {
    at[0] = wire::kWordLetter;
    std::memcpy(at + 1, &digits, sizeof digits);
    at[1 + wire::kAddressDigits] = wire::kSeparator;
}

// "Daaaa," for every register of every run, at the given place. A run's
// addresses share their high pair unless they pass a hundred; such a run is
// counted up by its two pairs. No item divides. The characters are summed
// afterwards, all at once: summing them here, item by item or run by run,
// costs more than the one pass, for want of registers on i386. Kept out of
// line, as is the write's loop, for the same reason.
__attribute__((noinline)) void WriteReadItems(char* at, const GroupRun* runs, int16_t runCount) {
    for (const GroupRun* run = runs; run != runs + runCount; ++run) {
        int32_t high, low;
        SplitAddress(run->address, &high, &low);
        int32_t count = run->count;
        uint32_t highDigits = kDecimalPairs.pairs[high] & 0xFFFF;
        if (low + count <= 100) {
            // Within one hundred: the high pair is shared and no item needs
            // a test. The four items a joining request most often brings
            // are written without a loop, other counts by the loop.
            const uint32_t* lowDigits = kLowDigitWords.words + low;
            constexpr int kItem = wire::kReadItemLength + 1;
            if (count == 4) {
                PutReadItem(at, highDigits | lowDigits[0]);
                PutReadItem(at + kItem, highDigits | lowDigits[1]);
                PutReadItem(at + 2 * kItem, highDigits | lowDigits[2]);
                PutReadItem(at + 3 * kItem, highDigits | lowDigits[3]);
                at += 4 * kItem;
                continue;
            }
            for (int32_t j = 0; j < count; ++j, at += kItem) PutReadItem(at, highDigits | lowDigits[j]);
            continue;
        }
        for (int32_t j = count; j > 0; --j, at += wire::kReadItemLength + 1) {
            if (low == 100) {
                low = 0;
                highDigits = kDecimalPairs.pairs[++high] & 0xFFFF;
            }
            PutReadItem(at, highDigits | kLowDigitWords.words[low++]);
        }
    }
}

// "Daaaa,hhhh," for every register of every run, the addresses as for a
// read; summed afterwards too.
__attribute__((noinline)) void WriteWriteItems(char* at, const GroupRun* runs, int16_t runCount) {
    for (const GroupRun* run = runs; run != runs + runCount; ++run) {
        const uint8_t* data = run->data;
        int32_t high, low;
        SplitAddress(run->address, &high, &low);
        uint32_t highDigits = kDecimalPairs.pairs[high] & 0xFFFF;
        for (int32_t j = run->count; j > 0; --j, at += wire::kWriteItemLength + 1, data += 2) {
            if (low == 100) {
                low = 0;
                highDigits = kDecimalPairs.pairs[++high] & 0xFFFF;
            }
            uint32_t digits = highDigits | kDecimalPairs.pairs[low++] << 16;
            at[0] = wire::kWordLetter;
            std::memcpy(at + 1, &digits, sizeof digits);
            at[1 + wire::kAddressDigits] = wire::kSeparator;
            char* value = at + wire::kReadItemLength + 1;
            // The high byte's digits go first.
            StorePairs(value, kUpperHexPairs.pairs[data[1]], kUpperHexPairs.pairs[data[0]]);
            value[wire::kWordDigits] = wire::kSeparator;
        }
    }
}

}  // namespace

void EndGroup(GroupFrame& group, FrameWriter& writer) {
    if (writer.failed) return;
    if (group.items > wire::kGroupItemMax) {
        WriterFail(writer);
        return;
    }
    const bool write = IsGroupWrite(group.kind);
    const int itemLength = (write ? wire::kWriteItemLength : wire::kReadItemLength) + 1;
    // The last item's "," gives way to the checksum: it is written into the
    // room reserved here and not counted. A frame of no items (a first
    // request of count 0 that nothing joined) has none to leave out.
    const int room = itemLength * group.items;
    char* at = WriterReserve(writer, room);
    if (at == nullptr) return;
    if (write) {
        WriteWriteItems(at, group.runs, group.runCount);
    } else {
        WriteReadItems(at, group.runs, group.runCount);
    }
    uint32_t sum = 0;
    if (group.items > 0) {
        writer.length = static_cast<int16_t>(writer.length - 1);
        sum = FrameSum(at, room - 1);
    }
    WriterAdd(writer, sum + WriteDecimal2(writer.text + group.countAt, group.items));
}

}  // namespace kaltry

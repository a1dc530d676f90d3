#include "codec/group_frame.h"

#include <cstring>

#include "host/status.h"

// The pairs are stored as words, first character lowest.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digit pairs are stored low byte first");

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

// "Daaaa," for every register of every run, at the given place; returns the
// byte sum. A run's addresses are counted up by their two decimal pairs, so
// no item divides. Kept out of line, as is the write's loop: on i386 each
// loop then has the registers to itself.
constexpr uint32_t kItemFrameChars = static_cast<uint8_t>(wire::kWordLetter) + static_cast<uint8_t>(wire::kSeparator);

__attribute__((noinline)) uint32_t WriteReadItems(char* at, const GroupRun* runs, int16_t runCount) {
    uint32_t sum = 0;
    for (const GroupRun* run = runs; run != runs + runCount; ++run) {
        int32_t high = run->address / 100;
        int32_t low = run->address % 100;
        uint32_t highPair = kDecimalPairs.pairs[high];
        for (int32_t j = run->count; j > 0; --j, at += wire::kReadItemLength + 1) {
            if (low == 100) {
                low = 0;
                highPair = kDecimalPairs.pairs[++high];
            }
            // The four digits as one word: the high pair's two characters,
            // then the low pair's (its sum falls off the top).
            uint32_t lowPair = kDecimalPairs.pairs[low++];
            uint32_t digits = (highPair & 0xFFFF) | lowPair << 16;
            at[0] = wire::kWordLetter;
            std::memcpy(at + 1, &digits, sizeof digits);
            at[5] = wire::kSeparator;
            sum += kItemFrameChars + (highPair >> 16) + (lowPair >> 16);
        }
    }
    return sum;
}

// "Daaaa,hhhh," for every register of every run, the addresses as for a
// read.
__attribute__((noinline)) uint32_t WriteWriteItems(char* at, const GroupRun* runs, int16_t runCount) {
    uint32_t sum = 0;
    for (const GroupRun* run = runs; run != runs + runCount; ++run) {
        const uint8_t* data = run->data;
        int32_t high = run->address / 100;
        int32_t low = run->address % 100;
        uint32_t highPair = kDecimalPairs.pairs[high];
        for (int32_t j = run->count; j > 0; --j, at += wire::kWriteItemLength + 1, data += 2) {
            if (low == 100) {
                low = 0;
                highPair = kDecimalPairs.pairs[++high];
            }
            uint32_t lowPair = kDecimalPairs.pairs[low++];
            uint32_t digits = (highPair & 0xFFFF) | lowPair << 16;
            at[0] = wire::kWordLetter;
            std::memcpy(at + 1, &digits, sizeof digits);
            at[1 + wire::kAddressDigits] = wire::kSeparator;
            char* value = at + wire::kReadItemLength + 1;
            sum += kItemFrameChars + (highPair >> 16) + (lowPair >> 16) + static_cast<uint8_t>(wire::kSeparator) +
                   WriteUpperHexByte(value, data[1]) + WriteUpperHexByte(value + 2, data[0]);
            value[wire::kWordDigits] = wire::kSeparator;
        }
    }
    return sum;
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
    uint32_t sum =
        write ? WriteWriteItems(at, group.runs, group.runCount) : WriteReadItems(at, group.runs, group.runCount);
    if (group.items > 0) {
        writer.length = static_cast<int16_t>(writer.length - 1);
        sum -= static_cast<uint8_t>(wire::kSeparator);
    }
    WriterAdd(writer, sum + WriteDecimal2(writer.text + group.countAt, group.items));
}

}  // namespace kaltry

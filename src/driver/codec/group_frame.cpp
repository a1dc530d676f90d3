#include "codec/group_frame.h"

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
    // The item addresses run upward from the first: when the first and the
    // last are within the field's range, so is every one between them.
    int32_t first = ItemAddress(fields.address, 0);
    return fields.count == 0 || (first >= 0 && first <= wire::kAddressMax - (fields.count - 1));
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

void AddGroupItems(GroupFrame& group, FrameWriter& writer, const FrameFields& fields) {
    bool write = IsGroupWrite(group.kind);
    int itemLength = (write ? wire::kWriteItemLength : wire::kReadItemLength) + 1;
    if (fields.count < 0 || (write && fields.count > 0 && fields.data == nullptr)) {
        WriterFail(writer);
        return;
    }
    if (fields.count == 0) return;
    // The item addresses run upward from the first: when the first and the
    // last are within the field's range, so is every one between them.
    int32_t first = ItemAddress(fields.address, 0);
    if (first < 0 || first > wire::kAddressMax - (fields.count - 1)) {
        WriterFail(writer);
        return;
    }
    char* at = WriterReserve(writer, itemLength * fields.count);
    if (at == nullptr) return;
    // "Daaaa," for a read item, "Daaaa,hhhh," for a write item.
    constexpr uint32_t kFrameChars = static_cast<uint8_t>(wire::kWordLetter) + static_cast<uint8_t>(wire::kSeparator);
    const uint8_t* data = static_cast<const uint8_t*>(fields.data);
    const int32_t count = fields.count;
    const int32_t last = first + count;
    uint32_t sum = 0;
    if (write) {
        for (int32_t address = first; address < last; ++address, at += itemLength, data += 2) {
            at[0] = wire::kWordLetter;
            sum += kFrameChars + WriteDecimal4(at + 1, address);
            at[1 + wire::kAddressDigits] = wire::kSeparator;
            char* value = at + wire::kReadItemLength + 1;
            sum += static_cast<uint8_t>(wire::kSeparator) + WriteUpperHexByte(value, data[1]) +
                   WriteUpperHexByte(value + 2, data[0]);
            value[wire::kWordDigits] = wire::kSeparator;
        }
    } else {
        for (int32_t address = first; address < last; ++address, at += itemLength) {
            at[0] = wire::kWordLetter;
            sum += kFrameChars + WriteDecimal4(at + 1, address);
            at[1 + wire::kAddressDigits] = wire::kSeparator;
        }
    }
    WriterAdd(writer, sum);
    group.items = static_cast<int16_t>(group.items + count);
}

void EndGroup(GroupFrame& group, FrameWriter& writer) {
    if (writer.failed) return;
    if (group.items > wire::kGroupItemMax) {
        WriterFail(writer);
        return;
    }
    WriterAdd(writer, WriteDecimal2(writer.text + group.countAt, group.items));
    // The last item's "," gives way to the checksum. A frame of no items
    // (a first request of count 0 that nothing joined) has none to drop.
    if (group.items > 0) WriterDrop(writer, 1);
}

}  // namespace kaltry

#include "codec/group_frame.h"

#include "codec/hex_digits.h"

namespace kaltry {
namespace {

bool IsGroupWrite(int8_t kind) { return kind == kKindWrite; }

// Whether count items (at least 1) from the address field first upward all
// fit the field: they run upward, so when the first and the last are
// within its range, so is every one between them.
bool ItemAddressesFit(int32_t first, int32_t count) { return first >= 0 && first <= wire::kAddressMax - (count - 1); }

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
    return fields.count == 0 || ItemAddressesFit(FrameAddress(fields.address), fields.count);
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

// Every test comes before the first item is written, so a request's items
// go in whole or not at all.
void AddGroupItems(GroupFrame& group, FrameWriter& writer, const FrameFields& fields) {
    if (writer.failed) return;
    const bool write = IsGroupWrite(group.kind);
    if (fields.count < 0 || (write && fields.count > 0 && fields.data == nullptr)) {
        WriterFail(writer);
        return;
    }
    if (fields.count == 0) return;
    const int32_t first = FrameAddress(fields.address);
    if (!ItemAddressesFit(first, fields.count) || fields.count > wire::kGroupItemMax - group.items) {
        WriterFail(writer);
        return;
    }
    // Each item after the first of the frame follows a ",". The request's
    // items go into room reserved for all of them at once.
    const int32_t count = fields.count;
    const int32_t itemLength = 1 + (write ? wire::kWriteItemLength : wire::kReadItemLength);
    const bool leading = group.items > 0;
    char* at = WriterReserve(writer, count * itemLength - (leading ? 0 : 1));
    if (at == nullptr) return;
    for (int32_t j = 0; j < count; ++j) {
        if (leading || j > 0) *at++ = wire::kSeparator;
        *at++ = wire::kWordLetter;
        WriteAddressDigits(at, static_cast<uint32_t>(first + j));
        at += wire::kAddressDigits;
        if (write) {
            *at++ = wire::kSeparator;
            WriteWordDigits(at, WriteWord(fields.data, j));
            at += wire::kWordDigits;
        }
    }
    group.items = static_cast<int16_t>(group.items + count);
}

void EndGroup(GroupFrame& group, FrameWriter& writer) {
    if (writer.failed) return;
    WriteDecimal(writer.text + group.countAt, static_cast<uint32_t>(group.items), wire::kItemCountDigits);
}

}  // namespace kaltry

/*
 * Turns fuzzer bytes into host actions. RunStep takes one opcode byte, picks the step by its low
 * four bits and hands the whole opcode on where the high bits carry further choices. A step reads
 * its fields through small decoders that favour plausible values but keep some byte ranges for
 * extreme or raw ones, then fills a Slot and submits it, or acts on the channels, the clock or the
 * information block through Host and hostemu. ReadConfig must take the header before the first
 * RunStep. The order of the reads is the input format: moving one changes what existing inputs
 * mean.
 */
#include "fuzz/driver/steps.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/support/checks.h"
#include "fuzz/support/line.h"
#include "host/status.h"
#include "hostemu/virtual_clock.h"

namespace fuzz {
namespace {

using namespace kaltry;

constexpr uint8_t kUntouched = 0xA5;  // what a read's data area holds before the driver writes it
// Bounds one delivery after the stray character and the doubling have been applied; the cut may
// fall in the middle of a frame.
constexpr size_t kAnswerMax = 700;

// Keeps the 16 bits as they are, so 0xFFFF becomes -1.
int16_t Signed16(Input& in) { return static_cast<int16_t>(in.U16()); }

// A port index: mostly one of the host's ports, sometimes any number.
int16_t PortTarget(Host& host, Input& in) {
    static const int16_t raw[4] = {-1, 32, 31, 5};
    uint8_t b = in.Byte();
    // Bytes below 0xF0 give a port the host knows; 0xF0 to 0xF3 pick from raw (0xF1 gives 32); the
    // rest read two more bytes for any number.
    if (b < 0xF0) return host.IndexOf(b % kHostPorts);
    if (b < 0xF4) return raw[b & 3];
    return Signed16(in);
}

// Gives the host's own port number, not the index IndexOf makes of it for a request's port field;
// the two must not be mixed.
int HostPortOf(Input& in) { return in.Byte() % kHostPorts; }

// Gives 0 to 8 for 240 of the 256 bytes, -16 to -9 for 0xF0 to 0xF7, and a raw 16-bit value above
// that.
int16_t UnitField(Input& in) {
    uint8_t b = in.Byte();
    if (b < 0xF0) return static_cast<int16_t>(b % 9);
    return b < 0xF8 ? static_cast<int16_t>(static_cast<int8_t>(b)) : Signed16(in);
}

int8_t DataTypeField(Input& in) {
    static const int8_t common[4] = {kDataWords, kDataWords, kDataBits, kDataText};
    uint8_t b = in.Byte();
    // Words stand twice in the table, so half of the bytes below 0xE0 choose them. From 0xE0 up
    // the byte itself is the type, -32 to -1.
    return b < 0xE0 ? common[b & 3] : static_cast<int8_t>(b);
}

// Low three bits pick a common width; 0xF8 and up read a raw one.
int16_t WidthField(Input& in) {
    static const int16_t common[8] = {16, 1, 8, 0, -1, 16, 1, 2};
    uint8_t b = in.Byte();
    return b < 0xF8 ? common[b & 7] : Signed16(in);
}

int32_t AddressField(Input& in) {
    uint8_t b = in.Byte();
    // A set top bit costs four more bytes and gives any address. Otherwise bits 3 to 6 are an
    // offset of 0 to 15 and the low three bits choose where it is applied: 0x2B has offset 5 and
    // case 3, giving 9995.
    if ((b & 0x80) != 0) return static_cast<int32_t>(in.U32());
    int32_t small = b >> 3;
    switch (b & 7) {
        case 0: return small;
        case 1: return 0;
        case 2: return 100 + small;
        // Runs from 9990 to 10005, so it falls on both sides of 9999.
        case 3: return 9990 + small;
        // The low 16 bits are the same as in case 0; only the upper half differs.
        case 4: return 0x10000 + small;
        case 5: return -1 - small;
        case 6: return 65535 - small;
        default: return 9999;
    }
}

int16_t CountField(Input& in) {
    uint8_t b = in.Byte();
    if ((b & 0x80) != 0) return Signed16(in);
    if (b == 0x7F) return 256;
    if (b == 0x7E) return 999;
    // Bytes 0 to 0x7D give -2 to 123, so negative and zero counts come up often; 0x7E and 0x7F
    // were taken above for two larger counts.
    return static_cast<int16_t>((b & 0x7F) - 2);
}

// Gives 0 to 4 for bytes below 0xF0, otherwise any 32-bit value.
int32_t RegTypeField(Input& in) {
    uint8_t b = in.Byte();
    return b < 0xF0 ? b % 5 : static_cast<int32_t>(in.U32());
}

// The one switch for requests without a block, opens with a part left out, and the Driver call
// without a request.
bool NullBlocks() { return Enabled(Check::kNullBlocks); }

// Whether this request goes without its data block. The byte is read
// whether or not the check is on, so that an input means the same steps.
bool WithoutBlock(Input& in) {
    uint8_t b = in.Byte();
    // One byte value in sixteen drops the block.
    return NullBlocks() && (b & 0x0F) == 0x0F;
}

// 0 open: opcode bits 4-5 the host port, bit 6 a failing open.
void OpenStep(Host& host, uint8_t opcode, Input& in) {
    // The shift binds tighter than the mask, giving 0 to 3. Nothing reduces this by kHostPorts, so
    // the host needs at least four ports.
    int h = opcode >> 4 & 3;
    uint8_t units = in.Byte();
    int16_t unitCount =
        units < 0xF8 ? static_cast<int16_t>(units % 9) : static_cast<int16_t>(static_cast<int8_t>(units));
    // 0xFF stands for no fault: its low bits lead to the default case below, where it is excluded
    // from the timer refusal. A byte of 0xFF read from the input means the same.
    uint8_t fault = (opcode & 0x40) != 0 ? in.Byte() : 0xFF;
    // Comes after the reads, so the step uses up the same bytes whether or not the port is already
    // open.
    if (host.Port(h).open) return;
    hostemu::MemoryChannel* channel = host.Port(h).channel;
    // FaultStep's settings outlast their step, so the open works on a copy and the saved set is
    // put back afterwards.
    hostemu::MemoryFaults saved = hostemu::GetMemoryFaults(channel);
    hostemu::MemoryFaults faults = saved;
    std::string name = hostemu::MemoryName(channel);
    // With the null-block checks, opcode bit 7 makes an open block without a
    // port record or without the unit table its count needs.
    int nullBlock = NullBlocks() && (opcode & 0x80) != 0 ? 1 + (fault >> 7) : 0;
    // nullBlock is 1 or 2 by the top bit of fault. Without opcode bit 6 fault is 0xFF, so a
    // null-block open then gets 2.
    switch (fault & 3) {
        case 0: name = "FZX"; break;  // no channel of that name
        // Gives 1 to 64, never 0, so the value always differs from a clear field.
        case 1: faults.openStatus = static_cast<int16_t>(1 + (fault >> 2)); break;
        case 2: faults.setReceiverResult = 1; break;
        default:
            // Passes 1 to 3; 0 is kept for lifting the refusal after the open.
            if (fault != 0xFF) hostemu::RefuseTimerCreation(1 + (fault >> 2) % 3);
            break;
    }
    hostemu::SetMemoryFaults(channel, faults);
    host.Open(h, unitCount, name.c_str(), nullBlock);
    // Both resets must follow the open directly: otherwise the fault meant for this open would
    // carry over into later steps.
    hostemu::SetMemoryFaults(channel, saved);
    hostemu::RefuseTimerCreation(0);
}

// Submits a request that needs only a port and a unit. The caller has read both by now, so a null
// slot ends the step without shifting the input.
void SimpleStep(Host& host, int8_t kind, int16_t port, int16_t unit) {
    Slot* slot = host.NewSlotWithoutData(kind, port);
    if (slot == nullptr) return;
    slot->request()->unit = unit;
    host.Submit(slot);
}

// A station text: a number in 0 to 255 written as a host might, or (when
// out-of-range stations are checked) any characters.
std::string StationText(Input& in) {
    uint8_t form = in.Byte();
    uint8_t value = in.Byte();
    char text[24];
    // With the check off, these forms go on to the switch below and give an ordinary text.
    if (form >= 0xF0 && Enabled(Check::kStationRange)) {
        std::string any;
        // The low four bits are the length, so 0xF0 gives an empty text. The characters may
        // include NUL, which the string's own size still counts.
        for (int i = 0; i < (form & 0x0F); ++i) any += static_cast<char>(in.Byte());
        return any;
    }
    // A value of 7 becomes "7", " \t7", "+7", "7ab" or "007" by form. Forms 5 and 6 ignore the
    // value. The longest result has five characters, well within text.
    switch (form & 7) {
        case 0: std::snprintf(text, sizeof text, "%u", value); break;
        case 1: std::snprintf(text, sizeof text, " \t%u", value); break;
        case 2: std::snprintf(text, sizeof text, "+%u", value); break;
        case 3: std::snprintf(text, sizeof text, "%uab", value); break;
        case 4: std::snprintf(text, sizeof text, "%03u", value); break;
        case 5: std::snprintf(text, sizeof text, "-0"); break;
        case 6: std::snprintf(text, sizeof text, "x"); break;
        // Keeps to stations 0 to 3, so that separate probes often name the same one.
        default: std::snprintf(text, sizeof text, "%u", value % 4); break;
    }
    return text;
}

void ProbeStep(Host& host, Input& in) {
    int16_t port = PortTarget(host, in);
    // Read before the choice of a missing block, so the station's bytes are used up even when no
    // text is sent.
    std::string station = StationText(in);
    bool without = WithoutBlock(in);
    Slot* slot = without ? host.NewSlotWithoutData(kKindUnitProbe, port)
                         : host.NewSlot(kKindUnitProbe, port, sizeof(UnitProbeBlock), 0);
    if (slot == nullptr) return;
    if (!without) {
        // The block holds only a pointer, so the slot owns the text and keeps it in place while
        // the request is with the driver. The area is exactly the text and its NUL, and the copy
        // goes by size because the text may hold a NUL inside.
        slot->text = Guarded(station.size() + 1, 0);
        std::memcpy(slot->text.bytes(), station.c_str(), station.size() + 1);
        slot->data.as<UnitProbeBlock>()->addressText = reinterpret_cast<const char*>(slot->text.bytes());
    }
    host.Submit(slot);
}

// 3, 4: a read or a write; opcode bits 4-7 choose the kind.
void ReadWriteStep(Host& host, uint8_t opcode, Input& in) {
    // Plain reads take seven of the sixteen entries and plain writes six; the unit check and the
    // two second kinds take one each.
    static const int8_t kinds[16] = {
        kKindRead,       kKindRead,        kKindRead, kKindRead,  kKindWrite, kKindWrite, kKindWrite, kKindUnitCheck,
        kKindReadSecond, kKindWriteSecond, kKindRead, kKindWrite, kKindRead,  kKindWrite, kKindRead,  kKindWrite};
    int8_t kind = kinds[opcode >> 4];
    // One statement for each field fixes the order of the reads, and all of them come before the
    // slot because the size of its block depends on them.
    int16_t port = PortTarget(host, in);
    int16_t unit = UnitField(in);
    int8_t dataType = DataTypeField(in);
    int16_t width = WidthField(in);
    int32_t address = AddressField(in);
    int16_t count = CountField(in);
    int32_t regType = RegTypeField(in);
    bool without = WithoutBlock(in);
    size_t bytes = DeclaredBytes(kind, dataType, width, count);
    bool writes = kind == kKindWrite || kind == kKindWriteSecond;
    // The block gets exactly the declared size, which can be 0, for example for a count of 0 or
    // for a unit check.
    Slot* slot = without ? host.NewSlotWithoutData(kind, port) : host.NewSlot(kind, port, bytes, kUntouched);
    if (slot == nullptr) return;
    // Only writes take their data from the input. A read's block keeps kUntouched, so bytes the
    // driver has written can be told from the rest. Past the end of the input the data is zeros,
    // so a large count needs no large input.
    if (writes && !without) {
        for (size_t i = 0; i < bytes; ++i) slot->data.bytes()[i] = in.Byte();
    }
    RequestBlock* request = slot->request();
    request->unit = unit;
    request->dataType = dataType;
    request->width = width;
    request->address = address;
    request->count = count;
    request->regType = regType;
    host.Submit(slot);
}

// 5, 6: characters for a host port's channel. Opcode bit 4: an answer
// composed for the last frame written, else the input's own bytes (bit 5:
// framed with their checksum). Bits 6-7: cut into 1 to 4 pieces.
void DeliverStep(Host& host, uint8_t opcode, Input& in) {
    int h = HostPortOf(in);
    uint8_t how = in.Byte();
    std::string answer;
    // Both branches must leave a plain string: the stray character, the doubling, the limit and
    // the cuts below apply to composed and raw answers alike.
    if ((opcode & 0x10) != 0) {
        answer = AnswerTo(host.LastFrame(h), in);
    } else {
        size_t length = in.Byte();
        for (size_t i = 0; i < length; ++i) answer += static_cast<char>(in.Byte());
        if ((opcode & 0x20) != 0) answer = Framed(answer);
    }
    if ((how & 1) != 0) answer.insert(0, 1, static_cast<char>(in.Byte()));  // a stray character first
    // Follows the stray character, so that character is repeated in front of the second copy too.
    if ((how & 2) != 0) answer += answer;                                   // sent twice
    if (answer.size() > kAnswerMax) answer.resize(kAnswerMax);
    int pieces = 1 + (opcode >> 6);
    size_t at = 0;
    for (int p = 0; p < pieces; ++p) {
        // A cut may leave an empty piece, and the last piece takes what remains. With 10
        // characters, two pieces and a byte of 14, the first ends at 14 % 11 = 3 and the second
        // holds 7.
        size_t end = p + 1 == pieces ? answer.size() : at + in.Byte() % (answer.size() - at + 1);
        host.Push(h, answer.substr(at, end - at));
        // Bit 2: the last piece waits in the channel until the next event.
        if (p + 1 < pieces || (how & 4) == 0) host.Notify(h);
        // Checks the host's rules after each piece, so a failure shows at the piece that caused it
        // and not at the end of the step.
        host.AfterStep();
        at = end;
    }
}

void TimeStep(uint8_t opcode, Input& in) {
    // Read before the branch, though FireNext has no use for it, so both forms are two bytes long.
    uint8_t b = in.Byte();
    if ((opcode & 0x10) != 0) {
        hostemu::FireNext();
        return;
    }
    static const uint32_t longer[8] = {1000, 1100, 2000, 3000, 5000, 100, 50, 1};
    // Gives 0 to 1235 ms in steps of 5, or one of the listed times for 0xF8 and up.
    uint32_t ms = b < 0xF8 ? static_cast<uint32_t>(b) * 5 : longer[b & 7];
    hostemu::Advance(ms);
}

// 9 with opcode bit 4: what the host's onComplete does at the next
// completion (submit a read, close, close and open another port's memory,
// flush, register a unit); otherwise a cancel.
void CancelStep(Host& host, uint8_t opcode, Input& in) {
    if ((opcode & 0x10) != 0) {
        uint8_t action = in.Byte();
        // Both ports are read in statements of their own, since the order in which call arguments
        // are evaluated is not fixed. They may be equal; RunCompletionHook then opens nothing.
        int h = HostPortOf(in);
        int other = HostPortOf(in);
        // Arming again before a completion replaces the earlier action, and RunCompletionHook
        // disarms first, so one arming runs once.
        host.ArmCompletionHook(static_cast<CompletionAction>(action % static_cast<int>(CompletionAction::kCount)), h,
                               other);
        return;
    }
    // Prevents a division by zero in the pick below.
    if (host.SlotCount() == 0) return;
    Slot& slot = host.SlotAt(in.Byte() % host.SlotCount());
    // Not the open request, nor a kind 15 record: its onComplete holds the
    // trace routine.
    if (slot.request()->kind == kKindOpenPort || slot.request()->onComplete != &Host::OnComplete) return;
    // A host cancels a queued request on the port it is queued on.
    if (slot.owner == Owner::kDriver) {
        // PortTarget can give numbers that belong to no host port, so the request's own port is
        // compared as well. A slot the driver does not own skips this test and is cancelled all
        // the same.
        const HostPort& port = host.Port(slot.hostPort);
        if (!port.open || port.index != slot.request()->port) return;
    }
    host.Cancel(&slot);
}

void StatisticsStep(Host& host, uint8_t opcode, Input& in) {
    int16_t port = PortTarget(host, in);
    uint8_t b = in.Byte();
    if ((opcode & 0x10) == 0) {
        bool without = WithoutBlock(in);
        Slot* slot = without ? host.NewSlotWithoutData(kKindStatistics, port)
                             : host.NewSlot(kKindStatistics, port, kStatisticsBytes, 0);
        if (slot == nullptr) return;
        slot->request()->unit = static_cast<int16_t>(b & 1);
        host.Submit(slot);
        return;
    }
    // Kind 15 carries the trace routine in onComplete.
    if (!host.IsOpen(port) && !Enabled(Check::kRefusedTraceHook)) return;
    Slot* slot = host.NewSlotWithoutData(kKindTraceHook, port);
    if (slot == nullptr) return;
    slot->request()->unit = static_cast<int16_t>(b % 4);
    // The routine has OnTrace's signature, not that of CompletionRoutine, and must be called as
    // such. The cast by way of void (*)() is the usual means to keep compilers from warning.
    // CancelStep knows these slots by this field.
    slot->request()->onComplete = reinterpret_cast<CompletionRoutine>(reinterpret_cast<void (*)()>(&Host::OnTrace));
    host.Submit(slot);
}

// 13: kinds 9, 13 and 30 with their blocks, and any other kind.
void QueryStep(Host& host, uint8_t opcode, Input& in) {
    static const int8_t kinds[8] = {kKindRegisterLimits, kKindAddressText, kKindResultWord,    kKindChannelRequest,
                                    kKindCardInit,       kKindAnswer19,    kKindReleaseSerial, 6};
    int8_t kind = kinds[opcode >> 4 & 7];
    // Replaces the table's choice with any byte, negative kinds included.
    if ((opcode & 0x80) != 0) {
        kind = static_cast<int8_t>(in.Byte());
        // Kinds with steps of their own, and kind 0, which would take the
        // service routine away.
        if (kind == kKindInitialise || kind == kKindOpenPort || kind == kKindCancel || kind == kKindTraceHook ||
            kind == kKindClosePort || (kind >= kKindUnitProbe && kind <= kKindWrite) || kind == kKindUnitCheck ||
            kind == kKindReadSecond || kind == kKindWriteSecond) {
            return;
        }
    }
    int16_t port = PortTarget(host, in);
    int8_t dataType = DataTypeField(in);
    int16_t width = WidthField(in);
    int32_t address = AddressField(in);
    int32_t regType = RegTypeField(in);
    bool without = WithoutBlock(in);
    // The count is 0 because this step sets none, and the drawn read and write kinds, whose size
    // would depend on it, were turned away above.
    size_t bytes = DeclaredBytes(kind, dataType, width, 0);
    Slot* slot = without ? host.NewSlotWithoutData(kind, port) : host.NewSlot(kind, port, bytes, kUntouched);
    if (slot == nullptr) return;
    RequestBlock* request = slot->request();
    request->dataType = dataType;
    request->width = width;
    request->address = address;
    request->regType = regType;
    request->unit = static_cast<int16_t>(in.Byte() & 1);
    host.Submit(slot);
}

void FaultStep(Host& host, Input& in) {
    static const int16_t shortWrites[8] = {-1, -1, 0, 1, 5, 20, -1, 2};
    static const int16_t chunks[8] = {0, 0, 1, 2, 3, 7, 50, 0};
    int h = HostPortOf(in);
    uint8_t b = in.Byte();
    // Changes one field of the current set and writes it all back, so faults from earlier steps
    // add up until a later one alters them.
    hostemu::MemoryFaults faults = hostemu::GetMemoryFaults(host.Port(h).channel);
    switch (b & 3) {
        case 0: faults.shortWrite = shortWrites[b >> 2 & 7]; break;
        // Bit 2 sets an error of 1 to 32, or clears it when 0: 0x0D gives 1 + (0x0D >> 3) = 2.
        case 1: faults.readError = static_cast<int16_t>((b >> 2 & 1) != 0 ? 1 + (b >> 3) : 0); break;
        case 2: faults.readChunk = chunks[b >> 2 & 7]; break;
        default: faults.checkResult = static_cast<int16_t>(b >> 2 & 1); break;
    }
    hostemu::SetMemoryFaults(host.Port(h).channel, faults);
}

// 15: the host writes a field of the information block, as it may.
void InfoStep(Host& host, Input& in) {
    static const uint16_t retries[8] = {2, 0, 1, 3, 0x80, 0x102, 2, 5};
    static const uint16_t delays[8] = {0, 0, 30, 50, 100, 150, 1000, 0xFFFF};
    static const int16_t timeouts[8] = {1000, 200, 50, 0, -1, 3000, 1000, 150};
    uint8_t b = in.Byte();
    DriverInfoBlock* info = host.Info();
    uint8_t value = b >> 3 & 7;
    switch (b & 7) {
        case 0: info->retryLimit = retries[value]; break;
        case 1: info->transmitDelay = delays[value]; break;
        case 2: info->responseTimeout = timeouts[value]; break;
        case 3: info->keepWriteStatus = static_cast<uint16_t>(value & 1); break;
        case 4: info->polledReceive = value & 1; break;
        // Values 5 to 7 of the low bits change nothing.
        default: break;
    }
}

}  // namespace

size_t DeclaredBytes(int8_t kind, int8_t dataType, int16_t width, int16_t count) {
    switch (kind) {
        case kKindInitialise: return 8;
        case kKindChannelRequest: return 4;
        case kKindRegisterLimits: return sizeof(RegisterLimits);
        case kKindAddressText: return 12;  // a letter, ten digits and the NUL
        case kKindStatistics: return kStatisticsBytes;
        case kKindDriverInfo: return 4;
        case kKindCardInit: return 16;
        case kKindResultWord: return 2;
        case kKindRead:
        case kKindReadSecond:
            if (dataType == kDataText) return 40;  // whatever the count
            // Tested before the casts, since a negative count would become a huge size_t.
            if (count <= 0) return 0;
            // Bits of a read fill whole words: 17 bits need (17 + 15) / 16 = 2 words, 4 bytes. The
            // width plays no part, unlike in a write.
            if (dataType == kDataBits) return 2 * static_cast<size_t>((count + 15) / 16);
            return dataType == kDataWords ? 2 * static_cast<size_t>(count) : 0;
        case kKindWrite:
        case kKindWriteSecond: {
            if (count <= 0) return 0;
            if (dataType == kDataWords) return 2 * static_cast<size_t>(count);
            if (dataType != kDataBits || width <= 0) return 0;
            // Bits of a write are packed and rounded up to bytes: width 3 and count 5 make 15
            // bits, 2 bytes.
            return (static_cast<size_t>(width) * static_cast<size_t>(count) + 7) / 8;
        }
        default: return 0;
    }
}

HostConfig ReadConfig(Input& in) {
    static const uint16_t retries[8] = {2, 2, 0, 1, 3, 2, 0x80, 0x102};
    static const uint16_t delays[8] = {0, 0, 0, 0, 50, 100, 150, 1000};
    static const int16_t timeouts[8] = {1000, 1000, 200, 50, 0, -1, 3000, 150};
    static const int32_t maxBits[4] = {256, 64, 512, 8};
    static const int32_t unitAddresses[4] = {3, 0, 9999, 10000};
    HostConfig config;
    uint8_t a = in.Byte();
    uint8_t b = in.Byte();
    // One byte serves two tables: 0x26 has 6 in its low bits, giving 0x80 retries, and 4 in the
    // next three, giving a delay of 50. A header of zeros, as an empty input reads, gives 2
    // retries, no delay and a timeout of 1000.
    config.retryLimit = retries[a & 7];
    config.transmitDelay = delays[a >> 3 & 7];
    config.responseTimeout = timeouts[b & 7];
    config.polledReceive = b >> 3 & 1;
    config.keepWriteStatus = b >> 4 & 1;
    config.extraDebug = b >> 5 & 1;
    uint8_t c = in.Byte();
    config.maxBits = maxBits[c & 3];
    config.initUnitAddress = unitAddresses[c >> 2 & 3];
    config.initType = (c & 0x10) != 0 ? 5 : 1;
    // The host's StartTimer on a running timer: restart it, or leave it.
    config.keepRunningTimers = (in.Byte() & 1) != 0;
    return config;
}

bool RunStep(Host& host, Input& in) {
    // Needed because Byte gives 0 past the end, which would be an endless run of opens. A step
    // that starts before the end still finishes, its remaining fields read as 0.
    if (in.at >= in.size) return false;
    uint8_t opcode = in.Byte();
    switch (opcode & 15) {
        case 0: OpenStep(host, opcode, in); break;
        case 1: SimpleStep(host, kKindClosePort, PortTarget(host, in), 0); break;
        case 2: ProbeStep(host, in); break;
        case 3:
        case 4: ReadWriteStep(host, opcode, in); break;
        case 5:
        case 6: DeliverStep(host, opcode, in); break;
        case 7:
        case 8: TimeStep(opcode, in); break;
        case 9: CancelStep(host, opcode, in); break;
        case 10: {
            // Read in its own statement so that the port comes before the unit; as two arguments
            // of one call their order would be open.
            int16_t port = PortTarget(host, in);
            SimpleStep(host, (opcode & 0x10) != 0 ? kKindRemoveUnit : kKindFlushPort, port, UnitField(in));
            break;
        }
        case 11:
            // With the null-block checks, opcode bit 7 calls Driver without a request.
            if (NullBlocks() && (opcode & 0x80) != 0) {
                host.SubmitNothing();
                break;
            }
            SimpleStep(host, kKindReceivePoll, PortTarget(host, in), 0);
            break;
        case 12: StatisticsStep(host, opcode, in); break;
        case 13: QueryStep(host, opcode, in); break;
        case 14: FaultStep(host, in); break;
        default: InfoStep(host, in); break;
    }
    // Runs after steps that returned early as well, so their effects so far are checked too.
    host.AfterStep();
    return true;
}

}  // namespace fuzz

// Fuzz target of the frame encoder: random request fields for the three
// frame forms. Checks invariants E1 to E6 of docs/codec-invariants.md,
// partly against a plain reference written with snprintf. The grouped frame
// is composed as the engine composes it: BuildGroupedFrame walking a port's
// pendingQueue (a small in-memory queue stands in for the host's).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "codec/encode.h"
#include "fuzz/input.h"
#include "fuzz/invariant.h"
#include "host/region.h"
#include "link/build_frame.h"
#include "tests/codec/fake_region.h"

namespace {

using kaltry::FrameFields;
using kaltry::FrameWriter;

// With the first request this makes ten at most, which is why the arrays in ComposeGrouped hold
// kWaitingMax + 1 entries.
constexpr int kWaitingMax = 9;
// Bounds the allocation for unfolded counts: 32767 words would declare 65534 bytes. It cannot
// starve an accepted write, since the reference takes no more than 99 words (198 bytes) or 999
// bits (125 bytes).
constexpr size_t kDataCap = 4096;
// FreshWriter fills the text area with this character, so any other value behind the frame shows a
// write past its length.
constexpr char kSentinel = '\x5A';

// One request with write data of exactly the size it declares (capped), so
// that AddressSanitizer sees any read beyond it.
struct Request {
    FrameFields fields;
    // Owns the block that fields.data points to, so the request must stay alive while a frame is
    // composed from it.
    std::unique_ptr<uint8_t[]> data;
    // The size before capping; ReferenceSingle measures a bit write against it.
    int64_t declaredBytes;
};

// Bits are width times count, rounded up to whole bytes: width 16 and count 3 give 6 bytes, width
// 1 and count 9 give 2. Two negative factors also give a positive size, as width -1 and count -5
// declare one byte. Every other data type counts two bytes per element.
int64_t DeclaredBytes(const FrameFields& f) {
    if (f.dataType == 0) {
        int64_t bits = static_cast<int64_t>(f.width) * f.count;
        return bits > 0 ? (bits + 7) / 8 : 0;
    }
    return f.count > 0 ? 2 * static_cast<int64_t>(f.count) : 0;
}

// like: a first request whose kind, data type and station a waiting request
// takes over more often than not, so that it can join.
void ReadRequest(fuzz::Input& in, bool fold, bool grouped, const Request* like, Request* r) {
    // Kinds 4 and 5 appear twice because they are the two that ReferenceGrouped accepts.
    static const int8_t kinds[8] = {3, 4, 5, 17, 20, 21, 4, 5};
    static const int8_t dataTypes[4] = {0, 1, 7, 2};
    static const int16_t widths[8] = {1, 16, 0, 8, -1, 1, 16, 2};
    FrameFields& f = r->fields;
    int16_t station = static_cast<int16_t>(in.U16());
    uint8_t kind = in.Byte();
    uint8_t dataType = in.Byte();
    uint16_t width = in.U16();
    uint32_t address = in.U32();
    uint16_t count = in.U16();
    if (fold) {
        // Folding gives stations -20 to 279, so both ends of the valid range 0 to 255 are crossed
        // often.
        f.station = static_cast<uint16_t>(station) % 300 - 20;
        f.kind = kinds[kind & 7];
        f.dataType = dataTypes[dataType & 3];
        f.width = widths[width & 7];
        // The range -20 to 10019 straddles both address limits. The top input bit adds 0x10000,
        // which the low 16 bits must drop: 100 becomes 65636 and still has to be encoded as D0100.
        f.address = static_cast<int32_t>(address % 10040) - 20 + ((address >> 31) != 0 ? 0x10000 : 0);
        // Grouped counts run from -1 to 6 around the limit of 4 items; single counts run from -5
        // to 1004 and so cross both 99 words and 999 bits.
        f.count = static_cast<int16_t>(grouped ? count % 8 - 1 : count % 1010 - 5);
    } else {
        f.station = station;
        f.kind = static_cast<int8_t>(kind);
        f.dataType = static_cast<int8_t>(dataType);
        f.width = static_cast<int16_t>(width);
        f.address = static_cast<int32_t>(address);
        f.count = static_cast<int16_t>(count);
    }
    // Three of four byte values copy the fields that decide joining; address, width and count stay
    // the request's own. The byte is consumed only for a folded waiting request, so the input
    // layout depends on the mode.
    if (like != nullptr && fold && (in.Byte() & 3) != 0) {
        f.kind = like->fields.kind;
        f.dataType = like->fields.dataType;
        f.station = like->fields.station;
    }
    r->declaredBytes = DeclaredBytes(f);
    size_t size = static_cast<size_t>(r->declaredBytes < static_cast<int64_t>(kDataCap) ? r->declaredBytes : kDataCap);
    // Write data of the declared size, or none at all; a request that
    // declares no bytes may still carry an (empty) data block.
    uint8_t carries = in.Byte();
    // One low nibble in sixteen leaves the pointer null. A size of zero still gives a non-null
    // pointer, with no byte behind it that may be read.
    if ((carries & 0x0F) != 0) {
        r->data.reset(new uint8_t[size]);
        for (size_t i = 0; i < size; ++i) r->data[i] = in.Byte();
    }
    f.data = r->data.get();
}

// --- the reference ---------------------------------------------------------

int32_t Low16(int32_t address) { return static_cast<int16_t>(static_cast<uint32_t>(address) & 0xFFFF); }

// The checksum is the byte sum of the body alone, without the start character, modulo 256. For
// station 5 the body 05010INF6 sums to 521, which is 0x209, so the digits are 09.
std::string Finish(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum += static_cast<unsigned char>(c);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    return "\x02" + body + digits + "\x03\r";
}

// The station is in lower-case hex while the checksum is in upper case: 171 gives ab010. Callers
// check StationOk first, which keeps the number to two digits.
std::string Header(int32_t station) {
    char head[8];
    std::snprintf(head, sizeof head, "%02x010", static_cast<unsigned>(station));
    return head;
}

bool StationOk(int32_t station) { return station >= 0 && station <= 255; }

// The single-request frame the request should give, or false when it must
// be refused (E5).
bool ReferenceSingle(const Request& r, std::string* frame) {
    const FrameFields& f = r.fields;
    bool read = f.kind == 3 || f.kind == 4 || f.kind == 17;
    bool write = f.kind == 5;
    if (!StationOk(f.station) || (!read && !write) || (f.dataType != 0 && f.dataType != 1)) return false;
    bool bits = f.dataType == 0;
    int32_t address = Low16(f.address);
    // A request for several bits at address 0 starts at 1 instead, while a single bit stays at 0.
    // This acts on the low 16 bits, so address 65536 is moved too.
    if (bits && f.count > 1 && address == 0) address = 1;
    // Low16 is signed, so an address such as 40000 turns negative and is refused here.
    if (address < 0 || address > 9999) return false;
    // The limits are what the count field can show: three digits for bits, two for words. Zero is
    // accepted.
    if (f.count < 0 || f.count > (bits ? 999 : 99)) return false;
    char fields[32];
    std::snprintf(fields, sizeof fields, "%s%c%04d,%0*d", bits ? (read ? "BRD" : "BWR") : (read ? "WRD" : "WWR"),
                  bits ? 'I' : 'D', static_cast<int>(address), bits ? 3 : 2, static_cast<int>(f.count));
    std::string body = Header(f.station) + fields;
    if (write) {
        // A count of 0 needs no data and ends the body after the comma. A bit write must declare
        // at least count bits, so width 0 with count 5 is refused even when a block is present.
        if (f.count > 0 && (f.data == nullptr || (bits && 8 * r.declaredBytes < f.count))) return false;
        body += ",";
        const uint8_t* data = static_cast<const uint8_t*>(f.data);
        for (int k = 0; k < f.count; ++k) {
            if (bits) {
                // Bits go out lowest first within each byte: 0x05 starts the text with 10100000.
                body += ((data[k / 8] >> (k % 8)) & 1) ? '1' : '0';
            } else {
                char word[8];
                // Words are stored low byte first, so bytes 34 12 are written as 1234.
                std::snprintf(word, sizeof word, "%04X", static_cast<unsigned>(data[2 * k] | data[2 * k + 1] << 8));
                body += word;
            }
        }
    }
    // The five characters are the start, two checksum digits, the end and the carriage return.
    // Only bit writes can reach the limit: 18 characters precede the bits, so 577 bits fill the
    // area exactly and 578 are refused.
    if (body.size() + 5 > 600) return false;
    *frame = Finish(body);
    return true;
}

bool ItemsFit(const FrameFields& f) {
    if (f.count < 0 || f.count > 4) return false;
    if (f.kind == 5 && f.count > 0 && f.data == nullptr) return false;
    for (int j = 0; j < f.count; ++j) {
        // Each item's address is wrapped and checked by itself, so a run from 9998 with count 3
        // fails at 10000. The sum is unsigned because a signed one could overflow at the largest
        // address.
        int32_t address = Low16(static_cast<int32_t>(static_cast<uint32_t>(f.address) + static_cast<uint32_t>(j)));
        if (address < 0 || address > 9999) return false;
    }
    return true;
}

// Needs a request that passed ItemsFit, which covers the null data pointer and the four-digit
// addresses. Each item ends in a comma, as in D0100,D0101, so lists can be joined;
// ReferenceGrouped removes the last one.
std::string Items(const FrameFields& f) {
    std::string items;
    const uint8_t* data = static_cast<const uint8_t*>(f.data);
    for (int j = 0; j < f.count; ++j) {
        char item[16];
        int address = Low16(static_cast<int32_t>(static_cast<uint32_t>(f.address) + static_cast<uint32_t>(j)));
        if (f.kind == 5) {
            std::snprintf(item, sizeof item, "D%04d,%04X,", address,
                          static_cast<unsigned>(data[2 * j] | data[2 * j + 1] << 8));
        } else {
            std::snprintf(item, sizeof item, "D%04d,", address);
        }
        items += item;
    }
    return items;
}

bool ReferenceGrouped(const Request& first, const Request* waiting, int count, bool* joins, std::string* frame,
                      int* itemTotal) {
    const FrameFields& f = first.fields;
    for (int i = 0; i < count; ++i) joins[i] = false;
    // A grouped read takes any data type, a grouped write only type 1.
    const char* command = f.kind == 4 ? "WRR" : (f.kind == 5 && f.dataType == 1) ? "WRW" : nullptr;
    if (!StationOk(f.station) || command == nullptr || !ItemsFit(f)) return false;
    int items = f.count;
    std::string list = Items(f);
    for (int i = 0; i < count; ++i) {
        const FrameFields& w = waiting[i].fields;
        // The total is tested before the request is added, so 31 items can still take 4 more and
        // 35 is the highest total. A request that cannot join is passed over and later ones are
        // still tried.
        joins[i] = w.kind == f.kind && w.count < 5 && w.dataType == f.dataType && items < 32 &&
                   w.station == f.station && ItemsFit(w);
        if (!joins[i]) continue;
        items += w.count;
        list += Items(w);
    }
    // The list is empty when each joined request has count 0; the body is then just the command
    // and 00.
    if (!list.empty()) list.pop_back();
    char head[8];
    // No length test is needed: 35 write items make a frame of 399 characters.
    std::snprintf(head, sizeof head, "%s%02d", command, items);
    *frame = Finish(Header(f.station) + head + list);
    *itemTotal = items;
    return true;
}

// --- the shape of a frame, independent of any request (E3) --------------------

bool Digits(const char* at, int n, const char* set) {
    for (int i = 0; i < n; ++i) {
        // strchr also finds the terminating zero of the set, so a zero character has to be refused
        // first. That also stops the scan at the end of a short body.
        if (at[i] == '\0' || std::strchr(set, at[i]) == nullptr) return false;
    }
    return true;
}

int Number(const char* at, int n) {
    int v = 0;
    // Digits must have passed for these n characters.
    for (int i = 0; i < n; ++i) v = 10 * v + (at[i] - '0');
    return v;
}

const char kDecimal[] = "0123456789";
const char kUpperHex[] = "0123456789ABCDEF";

bool BodyWellFormed(const std::string& body) {
    if (body == "INF6") return true;
    // The shortest body left is a grouped one without items, such as WRR00. Past this point every
    // step checks its character before moving on, so a short body fails at its terminating zero.
    if (body.size() < 5) return false;
    std::string command = body.substr(0, 3);
    const char* at = body.c_str() + 3;
    const char* end = body.c_str() + body.size();
    if (command == "WRR" || command == "WRW") {
        if (!Digits(at, 2, kDecimal)) return false;
        int items = Number(at, 2);
        if (items > 35) return false;
        at += 2;
        for (int i = 0; i < items; ++i) {
            // Commas stand between items only, so a trailing one is left over and fails the end
            // test below.
            if (i > 0 && *at++ != ',') return false;
            if (*at++ != 'D' || !Digits(at, 4, kDecimal)) return false;
            at += 4;
            if (command == "WRW") {
                if (*at++ != ',' || !Digits(at, 4, kUpperHex)) return false;
                at += 4;
            }
        }
        return at == end;
    }
    bool bits = command == "BRD" || command == "BWR";
    bool write = command == "BWR" || command == "WWR";
    if (!bits && command != "WRD" && command != "WWR") return false;
    if (*at++ != (bits ? 'I' : 'D') || !Digits(at, 4, kDecimal)) return false;
    at += 4;
    if (*at++ != ',') return false;
    int width = bits ? 3 : 2;
    if (!Digits(at, width, kDecimal)) return false;
    int count = Number(at, width);
    at += width;
    if (write) {
        if (*at++ != ',') return false;
        int length = bits ? count : 4 * count;
        // The remaining length must match the count field exactly, four hex digits per word: a
        // word write with count 02 needs eight.
        if (end - at != length || !Digits(at, length, bits ? "01" : kUpperHex)) return false;
        at += length;
    }
    return at == end;
}

void CheckShape(const FrameWriter& writer) {
    const char* t = writer.text;
    int n = writer.length;
    REQUIRE("E2", n > 0 && n <= 600);
    // The shortest frame is the information request: one start character, five of header, INF6,
    // two checksum digits and two end characters. This bound also keeps the offsets from the end
    // below valid.
    REQUIRE("E3", n >= 14);
    REQUIRE("E3", t[0] == '\x02' && t[n - 2] == '\x03' && t[n - 1] == '\r');
    // The framing characters may appear only at the ends.
    for (int i = 1; i < n - 2; ++i) REQUIRE("E3", t[i] != '\x02' && t[i] != '\x03' && t[i] != '\r');
    REQUIRE("E3", Digits(t + 1, 2, "0123456789abcdef") && std::memcmp(t + 3, "010", 3) == 0);
    REQUIRE("E3", Digits(t + n - 4, 2, kUpperHex));
    unsigned sum = 0;
    for (int i = 1; i < n - 4; ++i) sum += static_cast<unsigned char>(t[i]);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    REQUIRE("E3", t[n - 4] == digits[0] && t[n - 3] == digits[1]);
    // Six characters precede the body and four follow it, so a frame of 14 leaves the four of
    // INF6.
    REQUIRE("E3", BodyWellFormed(std::string(t + 6, static_cast<size_t>(n - 10))));
}

// E1, E2 and E4 for one result against the reference.
void CheckResult(int16_t status, const FrameWriter& writer, bool accepted, const std::string& expected) {
    REQUIRE("E1", status == 0 || status == 15);
    REQUIRE("E1", (status == 0) == !writer.failed);
    REQUIRE("E2", writer.length >= 0 && writer.length <= 600);
    REQUIRE("E5", (status == 0) == accepted);
    // A refused frame may have left any partial text, so its content is not compared.
    if (status != 0) return;
    CheckShape(writer);
    REQUIRE("E4", std::string(writer.text, static_cast<size_t>(writer.length)) == expected);
    for (int i = writer.length; i < 600; ++i) REQUIRE("E2", writer.text[i] == kSentinel);
}

std::unique_ptr<FrameWriter> FreshWriter() {
    std::unique_ptr<FrameWriter> writer(new FrameWriter);
    // The whole area needs the sentinel, since the tail checks start wherever the frame happens to
    // end.
    std::memset(writer->text, kSentinel, sizeof writer->text);
    kaltry::WriterReset(*writer);
    return writer;
}

// The engine's grouped composition on a port whose unit i has the station of
// request i (the first, then the waiting ones) and whose pendingQueue holds
// the waiting requests: joined[i] tells whether waiting request i moved to
// sentQueue, items receives the frame's item count (groupCount).
int16_t ComposeGrouped(const Request& first, const Request* waiting, int count, bool* joined, FrameWriter& writer,
                       int16_t* items) {
    // These objects are static and reused by each input, so the region, port, units and requests
    // are cleared before use; otherwise an earlier input's queue links or counts would carry over.
    static PortRecord port;
    static UnitEntry units[kWaitingMax + 1];
    static RequestBlock requests[kWaitingMax + 1];
    codec_test::ResetFakeRegion();
    std::memset(&port, 0, sizeof port);
    std::memset(units, 0, sizeof units);
    port.unitTable = units;
    port.unitCount = static_cast<int16_t>(count + 1);
    for (int i = 0; i <= count; ++i) {
        const FrameFields& f = i == 0 ? first.fields : waiting[i - 1].fields;
        units[i].inUse = 1;
        units[i].address = static_cast<int16_t>(f.station);
        RequestBlock& request = requests[i];
        std::memset(&request, 0, sizeof request);
        request.kind = f.kind;
        request.dataType = f.dataType;
        request.width = f.width;
        request.address = f.address;
        request.count = f.count;
        request.data = const_cast<void*>(f.data);
        request.unit = static_cast<int16_t>(i);
        // The first request is not queued, because it is handed to BuildGroupedFrame directly.
        if (i > 0) QueueAppend(&port.pendingQueue, &request);
    }
    int16_t status = kaltry::BuildGroupedFrame(&requests[0], &port, kaltry::StateOf(&port).group, writer);
    RequestBlock* sent[kWaitingMax + 1];
    int sentCount = codec_test::QueueContents(&port.sentQueue, sent, kWaitingMax + 1);
    // This holds for a refused frame too: the first request must head sentQueue whatever the
    // status.
    REQUIRE("E6", sentCount >= 1 && sent[0] == &requests[0]);
    for (int i = 0; i < count; ++i) {
        joined[i] = false;
        // Requests are matched by address, not by place in the queue; a wrong order would show in
        // the frame text instead.
        for (int k = 1; k < sentCount; ++k) joined[i] = joined[i] || sent[k] == &requests[i + 1];
    }
    *items = port.groupCount;
    return status;
}

// A single request composed after prefill characters, so that the writer
// runs out of room anywhere in the frame: nothing is written past the area,
// nor past what the writer holds (E2).
void ComposeAfter(const FrameFields& fields, int prefill, FrameWriter& writer) {
    // Prefill goes in before BeginFrame, so the frame starts at that offset and the checks cover
    // its cut-off at any point.
    for (int i = 0; i < prefill; ++i) kaltry::PutChar(writer, 'p');
    kaltry::BeginFrame(writer, fields.station);
    kaltry::PutSingleBody(writer, fields);
    kaltry::EndFrame(writer);
    // The status is not looked at, since both a frame that fits and one that does not are valid
    // outcomes here.
    REQUIRE("E2", writer.length >= 0 && writer.length <= 600);
    for (int i = writer.length; i < 600; ++i) REQUIRE("E2", writer.text[i] == kSentinel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    fuzz::Input in{bytes, size};
    uint8_t mode = in.Byte();
    // The top bit of the mode chooses raw fields and the remainder by 3 the frame form: 1 is a
    // folded information frame, 128 a raw grouped one.
    bool fold = (mode & 0x80) == 0;
    int form = mode % 3;

    if (form == 0) {
        Request r;
        ReadRequest(in, fold, false, nullptr, &r);
        std::string expected;
        bool accepted = ReferenceSingle(r, &expected);
        std::unique_ptr<FrameWriter> writer = FreshWriter();
        int16_t status = kaltry::EncodeSingleFrame(r.fields, *writer);
        CheckResult(status, *writer, accepted, expected);
        // Then once more behind a prefill that leaves little room.
        int prefill = 600 - static_cast<int>(writer->length > 0 ? writer->length : 20) + in.Byte() % 16 - 8;
        // The prefill lands from 8 below to 7 above an exact fit: a 21-character frame gives 571
        // to 586, with 579 filling the area. An empty writer counts as 20 characters. A frame
        // close to 600 could make it negative.
        if (prefill < 0) prefill = 0;
        writer = FreshWriter();
        ComposeAfter(r.fields, prefill, *writer);
        return 0;
    }
    if (form == 1) {
        int32_t station = fold ? static_cast<int32_t>(in.U16() % 300) - 20 : static_cast<int16_t>(in.U16());
        std::unique_ptr<FrameWriter> writer = FreshWriter();
        bool accepted = StationOk(station);
        // The expected text is built only for a valid station, because Header relies on that
        // range.
        CheckResult(kaltry::EncodeInfoFrame(station, *writer), *writer, accepted,
                    accepted ? Finish(Header(station) + "INF6") : std::string());
        return 0;
    }

    Request first;
    ReadRequest(in, fold, true, nullptr, &first);
    int count = in.Byte() % (kWaitingMax + 1);
    Request waiting[kWaitingMax];
    // Waiting requests are read after the first one so that they can copy its joining fields.
    for (int i = 0; i < count; ++i) ReadRequest(in, fold, true, &first, &waiting[i]);
    bool joins[kWaitingMax];
    std::string expected;
    int expectedItems = 0;
    bool accepted = ReferenceGrouped(first, waiting, count, joins, &expected, &expectedItems);

    std::unique_ptr<FrameWriter> writer = FreshWriter();
    bool joined[kWaitingMax];
    int16_t items = -1;
    int16_t status = ComposeGrouped(first, waiting, count, joined, *writer, &items);
    CheckResult(status, *writer, accepted, expected);
    if (status == 0) {
        // The item count is compared only on success, as expectedItems is set only for an accepted
        // group.
        REQUIRE("E4", items == expectedItems && items <= 35);
        for (int i = 0; i < count; ++i) REQUIRE("E6", joined[i] == joins[i]);
    } else {
        // A refused group must not have taken any waiting request into sentQueue.
        for (int i = 0; i < count; ++i) REQUIRE("E6", !joined[i]);
    }
    return 0;
}

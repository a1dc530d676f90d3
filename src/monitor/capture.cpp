/*
 * Turns segments of a tapped serial line into pcapng blocks and reads such a capture back into
 * segments. The writers each return one complete block as a string; a packet names its interface
 * by the segment's source number, so a file needs the section header first, then the interface
 * blocks in source order, then the packets. The reader walks the blocks in file order, keeping the
 * byte order and the interface table of the current section, and adds names, segments and
 * directions to the contents. It stops at the first fault with the byte offset and the cause.
 */
#include "monitor/capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kaltry::monitor {
namespace {

// The same value in either byte order, so ReadCapture can recognise a section header before it
// knows the section's order.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 0x00000001;
constexpr uint32_t kEnhancedPacket = 0x00000006;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kOptEnd = 0;
constexpr uint16_t kOptComment = 1;
constexpr uint16_t kShbUserApplication = 4;
// Option codes have a meaning per block type: 2 is the name in an interface block and the flags in
// a packet block.
constexpr uint16_t kIfName = 2;
constexpr uint16_t kIfTsResol = 9;
constexpr uint16_t kEpbFlags = 2;
constexpr uint32_t kFlagInbound = 1;
constexpr uint32_t kFlagOutbound = 2;
constexpr size_t kLargestBlock = 16u << 20;

// Numbers go out in the host's byte order. The byte-order magic is written the same way, which
// tells the reader whether to swap.
void Put16(std::string& out, uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); }
void Put32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
// Big-endian on every host: the line header is packet data, which the section's byte order does
// not cover.
void PutBig32(std::string& out, uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}
// Pads by the length of the whole string, so the string has to start on a 4-byte boundary of the
// block, as a body does after its 8 bytes of type and length.
void Pad(std::string& out) {
    while (out.size() % 4 != 0) out.push_back('\0');
}
void PutOption(std::string& out, uint16_t code, const std::string& value) {
    Put16(out, code);
    // The length leaves out the padding, so the reader gets the exact value back: a 5-byte name is
    // stored with length 5 and takes 8 bytes.
    Put16(out, static_cast<uint16_t>(value.size()));
    out += value;
    Pad(out);
}
void EndOptions(std::string& out) {
    Put16(out, kOptEnd);
    Put16(out, 0);
}

// Type, total length, body, total length again.
std::string Block(uint32_t type, const std::string& body) {
    std::string out;
    // 12 is the type and the two length fields. The body must already be padded, since ReadCapture
    // refuses a total that is no multiple of 4.
    const uint32_t total = static_cast<uint32_t>(12 + body.size());
    Put32(out, type);
    Put32(out, total);
    out += body;
    Put32(out, total);
    return out;
}

// Saturates instead of wrapping: a span above 4294967295 us (about 71.6 minutes) is stored as that
// value, and a negative one as 0.
uint32_t Clamp32(Micros us) { return us < 0 ? 0 : us > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(us); }

// The reader's view of the bytes: bounded reads in the section's byte order.
struct Bytes {
    const uint8_t* data;
    size_t size;
    bool swap;
    // Assembles the bytes as little-endian whatever the host is, then swaps for a big-endian
    // section. The size is not checked here: the caller must have established that the bytes
    // exist.
    uint16_t U16(size_t at) const {
        const uint16_t v = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
        return swap ? static_cast<uint16_t>(v >> 8 | v << 8) : v;
    }
    uint32_t U32(size_t at) const {
        const uint32_t v = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
                           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
        return swap ? (v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24) : v;
    }
};

uint32_t Big32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Returns false so that a check can report and leave in one statement; error must not be null.
bool Fail(std::string* error, size_t at, const std::string& what) {
    *error = "at byte " + std::to_string(at) + ": " + what;
    return false;
}

struct Interface {
    uint32_t linkType;
    int64_t unitsPerSecond;  // of its timestamps
    // Packets count interfaces from 0 in each section, the contents count on across sections:
    // after a section with two interfaces, interface 0 of the next one has global index 2.
    size_t global;           // index into CaptureContents::interfaces
};

// Options from `at` to `end`: calls `take(code, valueAt, length)` for each;
// false with an error when one runs past the end.
template <typename Take>
bool ReadOptions(const Bytes& b, size_t at, size_t end, std::string* error, Take take) {
    // The end marker is optional: the list also ends when fewer than 4 bytes are left.
    while (at + 4 <= end) {
        const uint16_t code = b.U16(at);
        const uint16_t length = b.U16(at + 2);
        if (code == kOptEnd) return true;
        const size_t padded = (static_cast<size_t>(length) + 3) & ~static_cast<size_t>(3);
        // The padded length has to fit, because the next option starts behind the padding.
        if (at + 4 + padded > end) return Fail(error, at, "option " + std::to_string(code) + " runs past its block");
        // A callback that returns false has set the error itself.
        if (!take(code, at + 4, length)) return false;
        at += 4 + padded;
    }
    return true;
}

bool ReadInterface(const Bytes& b, size_t at, size_t end, std::vector<Interface>* section, CaptureContents* contents,
                   std::string* error) {
    if (end - at < 8) return Fail(error, at, "interface description too short");
    // One million units per second, that is microseconds, holds unless a resolution option says
    // otherwise. The link type is not judged here, so foreign interfaces do no harm until a packet
    // uses them.
    Interface interface { b.U16(at), 1000000, contents->interfaces.size() };
    std::string name = "interface " + std::to_string(contents->interfaces.size());
    bool good = ReadOptions(b, at + 8, end, error, [&](uint16_t code, size_t value, uint16_t length) {
        if (code == kIfName) name.assign(reinterpret_cast<const char*>(b.data + value), length);
        if (code == kIfTsResol && length >= 1) {
            const uint8_t resolution = b.data[value];
            // The high bit marks a power of two, which is not handled. 18 is the limit because
            // 10^18 is the largest power of ten an int64_t holds.
            if ((resolution & 0x80) != 0 || resolution > 18) {
                return Fail(error, value, "timestamp resolution " + std::to_string(resolution) + " not supported");
            }
            interface.unitsPerSecond = 1;
            for (int i = 0; i < resolution; ++i) interface.unitsPerSecond *= 10;
        }
        return true;
    });
    if (!good) return false;
    // Both tables grow only after the options were read without error, which keeps the global
    // index taken above equal to the name's position.
    section->push_back(interface);
    contents->interfaces.push_back(name);
    return true;
}

bool ReadPacket(const Bytes& b, size_t blockAt, size_t at, size_t end, const std::vector<Interface>& section,
                CaptureContents* contents, std::string* error) {
    // The fixed part is interface, two stamp halves, captured length and original length; the last
    // is not used.
    if (end - at < 20) return Fail(error, blockAt, "enhanced packet block too short");
    const uint32_t id = b.U32(at);
    if (id >= section.size()) {
        return Fail(error, blockAt,
                    "packet of interface " + std::to_string(id) + ", which the section does not describe");
    }
    const Interface& interface = section[id];
    if (interface.linkType != kCaptureLinkType) {
        return Fail(error, blockAt,
                    "packet of link type " + std::to_string(interface.linkType) + ", not a tapped line (147, USER0)");
    }
    const uint64_t stamp = static_cast<uint64_t>(b.U32(at + 4)) << 32 | b.U32(at + 8);
    const uint32_t captured = b.U32(at + 12);
    const size_t dataAt = at + 20;
    // Compared by subtraction, which cannot wrap: the check above ensures dataAt is at most end.
    if (captured > end - dataAt) return Fail(error, at + 12, "captured length runs past its block");
    if (captured < static_cast<uint32_t>(kCaptureHeaderBytes)) {
        return Fail(error, dataAt, "packet shorter than the line header (" + std::to_string(captured) + " bytes)");
    }
    const uint8_t* p = b.data + dataAt;
    if (p[0] != kCaptureVersion) return Fail(error, dataAt, "line header version " + std::to_string(p[0]) + ", not 1");
    // Relies on kBack being the highest kind; a kind added after it is refused until this check
    // changes.
    if (p[1] > static_cast<uint8_t>(SegmentKind::kBack)) {
        return Fail(error, dataAt + 1, "segment kind " + std::to_string(p[1]) + " unknown");
    }
    if (p[2] > 2) return Fail(error, dataAt + 2, "direction " + std::to_string(p[2]) + " unknown");
    Segment segment;
    segment.kind = static_cast<SegmentKind>(p[1]);
    segment.cut = (p[3] & kCaptureCut) != 0;
    segment.source = static_cast<int>(interface.global);
    // Microseconds, from the interface's units.
    const uint64_t units = static_cast<uint64_t>(interface.unitsPerSecond);
    // Whole seconds and the rest are converted apart, since stamp * 1000000 could overflow. With
    // 10^9 units, stamp 1500000000 gives whole 1 and part 500000000, which is divided by 1000:
    // 1500000 us.
    const uint64_t whole = stamp / units;
    // 2^40 seconds are about 1.1 * 10^18 us, which still fits a signed 64-bit value.
    if (whole > (1ull << 40)) return Fail(error, at + 4, "timestamp out of range");
    const uint64_t part = stamp % units;
    segment.last =
        static_cast<Micros>(whole * 1000000 + (units >= 1000000 ? part / (units / 1000000) : part * (1000000 / units)));
    // The header holds the span in microseconds whatever the interface's resolution, so it is
    // subtracted after the conversion. A saturated span yields a later start than the original.
    segment.first = segment.last - Big32(p + 4);
    segment.longestGap = Big32(p + 8);
    segment.bytes.assign(reinterpret_cast<const char*>(p + kCaptureHeaderBytes), captured - kCaptureHeaderBytes);
    contents->segments.push_back(std::move(segment));
    contents->directions.push_back(static_cast<Direction>(p[2]));
    return true;
}

}  // namespace

std::string SectionHeaderBlock(const std::string& application) {
    std::string body;
    Put32(body, kByteOrderMagic);
    Put16(body, 1);
    Put16(body, 0);
    Put32(body, 0xFFFFFFFFu);  // section length not given
    Put32(body, 0xFFFFFFFFu);
    PutOption(body, kShbUserApplication, application);
    EndOptions(body);
    return Block(kSectionHeader, body);
}

std::string InterfaceBlock(const std::string& deviceName) {
    std::string body;
    Put16(body, static_cast<uint16_t>(kCaptureLinkType));
    Put16(body, 0);
    Put32(body, 0);  // no snapshot length
    PutOption(body, kIfName, deviceName);
    // Resolution 6 means 10^-6 s, so PacketBlock can write segment.last unscaled.
    PutOption(body, kIfTsResol, std::string(1, '\6'));
    EndOptions(body);
    return Block(kInterfaceDescription, body);
}

std::string PacketBlock(const Segment& segment, Direction direction) {
    std::string data;
    data.push_back(static_cast<char>(kCaptureVersion));
    data.push_back(static_cast<char>(segment.kind));
    data.push_back(static_cast<char>(direction));
    data.push_back(static_cast<char>(segment.cut ? kCaptureCut : 0));
    // Must keep the layout ReadPacket expects: four single bytes, the span at offset 4, the
    // longest gap at 8, then the characters.
    PutBig32(data, Clamp32(segment.last - segment.first));
    PutBig32(data, Clamp32(segment.longestGap));
    data += segment.bytes;
    std::string body;
    Put32(body, static_cast<uint32_t>(segment.source));
    const uint64_t stamp = static_cast<uint64_t>(segment.last);
    Put32(body, static_cast<uint32_t>(stamp >> 32));
    Put32(body, static_cast<uint32_t>(stamp));
    // Captured and original length are equal, as nothing is cut from the data.
    Put32(body, static_cast<uint32_t>(data.size()));
    Put32(body, static_cast<uint32_t>(data.size()));
    body += data;
    Pad(body);
    // The flags and the comments below serve other pcapng readers; ReadPacket takes direction,
    // kind and cut from the line header alone.
    const uint32_t flags = direction == Direction::kAnswer    ? kFlagInbound
                           : direction == Direction::kCommand ? kFlagOutbound
                                                              : 0;
    std::string flagBytes;
    Put32(flagBytes, flags);
    PutOption(body, kEpbFlags, flagBytes);
    if (segment.kind == SegmentKind::kPartial) {
        PutOption(body, kOptComment, segment.cut ? "partial frame, cut by an outage of its device" : "partial frame");
    }
    if (segment.kind == SegmentKind::kOutage) PutOption(body, kOptComment, "outage: the tapped device went away");
    if (segment.kind == SegmentKind::kBack) {
        char text[96];
        // Uses the span before clamping, so the text stays right for outages too long for the
        // header field.
        std::snprintf(text, sizeof text, "the tapped device is back after an outage of %.3f s",
                      static_cast<double>(segment.last - segment.first) / 1e6);
        PutOption(body, kOptComment, text);
    }
    if (segment.kind == SegmentKind::kGarbage) PutOption(body, kOptComment, "garbage: characters outside any frame");
    EndOptions(body);
    return Block(kEnhancedPacket, body);
}

// Clears the contents first. After a failure they still hold what was read before the bad block.
bool ReadCapture(const uint8_t* data, size_t size, CaptureContents* contents, std::string* error) {
    *contents = CaptureContents{};
    Bytes b{data, size, false};
    std::vector<Interface> section;
    bool inSection = false;
    size_t at = 0;
    if (size == 0) return Fail(error, 0, "the file is empty");
    while (at < size) {
        if (size - at < 12) return Fail(error, at, "a block cut short (" + std::to_string(size - at) + " bytes left)");
        const uint32_t rawType = Bytes{data, size, false}.U32(at);
        if (rawType == kSectionHeader) {
            // 28 bytes is the smallest section header: 12 of framing and 16 of fixed fields.
            if (size - at < 28) return Fail(error, at, "section header cut short");
            const uint32_t magic = Bytes{data, size, false}.U32(at + 8);
            if (magic == kByteOrderMagic) {
                b.swap = false;
            } else if (magic == 0x4D3C2B1A) {
                b.swap = true;
            } else {
                return Fail(error, at + 8, "not a pcapng section (byte-order magic missing)");
            }
            if (b.U16(at + 12) != 1)
                return Fail(error, at + 12, "pcapng major version " + std::to_string(b.U16(at + 12)));
            // Interface numbers start again in each section; names and segments already collected
            // stay.
            section.clear();
            inSection = true;
        } else if (!inSection) {
            return Fail(error, at, "not a pcapng file (it does not start with a section header)");
        }
        const uint32_t type = b.U32(at);
        const uint32_t length = b.U32(at + 4);
        // At least 12 keeps the body's end from falling before its start and makes the loop
        // advance.
        if (length < 12 || length % 4 != 0) return Fail(error, at + 4, "block length " + std::to_string(length));
        if (length > size - at) {
            return Fail(error, at,
                        "block of " + std::to_string(length) + " bytes runs past the end of the file (" +
                            std::to_string(size - at) + " bytes left)");
        }
        if (length > kLargestBlock) return Fail(error, at, "block of " + std::to_string(length) + " bytes: too large");
        // Safe to read only after the length was checked against the bytes left.
        if (b.U32(at + length - 4) != length) return Fail(error, at + length - 4, "block lengths do not agree");
        const size_t bodyAt = at + 8;
        const size_t end = at + length - 4;
        bool good = true;
        if (type == kSectionHeader) {
            // Section options are checked for their bounds and otherwise ignored.
            good = ReadOptions(b, bodyAt + 16, end, error, [](uint16_t, size_t, uint16_t) { return true; });
        } else if (type == kInterfaceDescription) {
            good = ReadInterface(b, bodyAt, end, &section, contents, error);
        } else if (type == kEnhancedPacket) {
            good = ReadPacket(b, at, bodyAt, end, section, contents, error);
        }
        if (!good) return false;
        // Blocks of other types arrive here unread and are skipped by their length.
        at += length;
    }
    return true;
}

bool ReadCaptureFile(const std::string& path, CaptureContents* contents, std::string* error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::string bytes;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, got);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(file.get())) {
        *error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    if (!ReadCapture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), contents, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace kaltry::monitor

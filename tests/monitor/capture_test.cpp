// Capture files: what is written is read back as it was, and a broken
// file gives an error with the byte offset, never a crash.
#include <gtest/gtest.h>

#include <cstring>

#include "monitor/capture.h"
#include "monitor_support.h"

namespace {

using kaltry::monitor::CaptureContents;
using kaltry::monitor::Direction;
using kaltry::monitor::ReadCapture;
using kaltry::monitor::Segment;
using kaltry::monitor::SegmentKind;

// Builds a small capture in memory with the monitor's own block writers, reads it back, then cuts
// or damages it and checks the errors. Segments() gives the traffic, File() puts the section
// header, two interfaces and one packet per segment in a row, and Read() hands the bytes to
// ReadCapture. The broken-file test works out its offsets from the sizes of the same blocks, so it
// relies on File() keeping that order.
Segment Make(SegmentKind kind, int source, int64_t first, int64_t last, int64_t gap, const std::string& bytes) {
    Segment s;
    s.kind = kind;
    s.source = source;
    s.first = first;
    s.last = last;
    s.longestGap = gap;
    s.bytes = bytes;
    return s;
}

const int64_t kEpoch = 1767225600000000;  // 2026-01-01, in microseconds

std::vector<Segment> Segments() {
    // The partial frame's STX is a literal of its own, because a hex escape takes in all the hex
    // digits that follow it and would swallow the 0101.
    return {Make(SegmentKind::kFrame, 0, kEpoch, kEpoch + 2100, 100, monitortest::Framed("01010WRDD0100,01")),
            Make(SegmentKind::kGarbage, 1, kEpoch + 3000, kEpoch + 3000, 0, "~"),
            Make(SegmentKind::kFrame, 1, kEpoch + 5000, kEpoch + 9000, 3000, monitortest::Framed("0101OK1234")),
            Make(SegmentKind::kPartial, 1, kEpoch + 20000, kEpoch + 20500, 0,
                 "\x02"
                 "0101O")};
}

std::string File(const std::vector<Segment>& segments) {
    std::string file = kaltry::monitor::SectionHeaderBlock("test") + kaltry::monitor::InterfaceBlock("/dev/ttyA") +
                       kaltry::monitor::InterfaceBlock("/dev/ttyB");
    // Indexed by the segment's position, so File() can take at most four segments.
    const Direction directions[] = {Direction::kCommand, Direction::kAnswer, Direction::kAnswer, Direction::kAnswer};
    for (size_t i = 0; i < segments.size(); ++i) file += kaltry::monitor::PacketBlock(segments[i], directions[i]);
    return file;
}

bool Read(const std::string& file, CaptureContents* contents, std::string* error) {
    return ReadCapture(reinterpret_cast<const uint8_t*>(file.data()), file.size(), contents, error);
}

TEST(Capture, WhatIsWrittenIsReadBack) {
    const std::vector<Segment> segments = Segments();
    const std::string file = File(segments);
    // pcapng blocks end on a four-byte boundary, whatever the length of their data.
    EXPECT_EQ(file.size() % 4, 0u);
    CaptureContents contents;
    std::string error;
    ASSERT_TRUE(Read(file, &contents, &error)) << error;
    EXPECT_EQ(contents.interfaces, (std::vector<std::string>{"/dev/ttyA", "/dev/ttyB"}));
    ASSERT_EQ(contents.segments.size(), segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& a = segments[i];
        const Segment& b = contents.segments[i];
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.source, a.source);
        EXPECT_EQ(b.first, a.first);
        EXPECT_EQ(b.last, a.last);
        EXPECT_EQ(b.longestGap, a.longestGap);
        EXPECT_EQ(b.bytes, a.bytes);
    }
    EXPECT_EQ(contents.directions[0], Direction::kCommand);
    EXPECT_EQ(contents.directions[2], Direction::kAnswer);
}

TEST(Capture, EveryCutOfAFileIsAnErrorWithItsOffset) {
    const std::string file = File(Segments());
    // Starts at 0, so the empty file is tried too; the complete file is not.
    for (size_t length = 0; length < file.size(); ++length) {
        CaptureContents contents;
        std::string error;
        const std::string cut = file.substr(0, length);
        const bool read = Read(cut, &contents, &error);
        // A cut between two blocks is a shorter, whole file.
        if (read) continue;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(error.rfind("at byte ", 0), 0u) << length << ": " << error;
    }
}

struct Broken {
    const char* name;
    size_t offset;      // where the file is changed
    std::string bytes;  // what is written there
    const char* expected;
};

TEST(Capture, BrokenFilesNameWhatIsWrongAndWhere) {
    const std::string file = File(Segments());
    const size_t section = kaltry::monitor::SectionHeaderBlock("test").size();
    // Both interface names have nine characters, so the size of one block serves for both.
    const size_t firstPacket = section + 2 * kaltry::monitor::InterfaceBlock("/dev/ttyA").size();
    // The explicit size keeps the zero bytes, where a plain literal would end at the first of
    // them. Read as little-endian the four bytes are 13, which is no multiple of four.
    std::string lengthOff("\x0D\x00\x00\x00", 4);
    // In an enhanced packet block the length is at 4, the interface at 8 and the packet's data at
    // 28, after seven fields of four bytes. The byte-order magic and the link type each stand 8
    // bytes into their own block.
    const Broken cases[] = {
        {"NotPcapng", 0, "GIF8", "at byte 0: not a pcapng file"},
        {"ByteOrder", 8, "XXXX", "at byte 8: not a pcapng section"},
        {"BlockLength", firstPacket + 4, lengthOff, "block length 13"},
        {"LinkType", section + 8, std::string("\x01\x00", 2), "link type 1"},
        {"HeaderVersion", firstPacket + 28, "\x07", "line header version 7"},
        {"Interface", firstPacket + 8, std::string("\x09\x00\x00\x00", 4), "interface 9"},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        std::string broken = file;
        // Overwrites exactly as many bytes as it puts in, so the file's size and all later offsets
        // stay as they were.
        broken.replace(c.offset, c.bytes.size(), c.bytes);
        CaptureContents contents;
        std::string error;
        EXPECT_FALSE(Read(broken, &contents, &error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(error.rfind("at byte ", 0), 0u) << error;
    }
}

}  // namespace

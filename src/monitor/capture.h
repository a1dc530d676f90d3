// Capture files of a tapped line: pcapng, written and read by hand (the
// format is public: the block layout of the IETF OPSAWG pcapng draft).
//
// A file holds one section: a section header, one interface description
// per tapped device (its path in if_name, microsecond timestamps), then
// one enhanced packet per segment in the order the monitor handed them on,
// stamped with the time of the segment's last character. Each packet's
// direction is in its epb_flags option (inbound: an answer, towards the
// host; outbound: a command, from the host; neither: not known) and
// partial frames, garbage and the outage marks also carry a comment.
//
// The link type is LINKTYPE_USER0 (147). Its packets start with a
// 12-byte header of ours, big-endian, then the characters as they were on
// the line:
//
//   offset 0   1 byte   version, 1
//   offset 1   1 byte   kind: 0 frame, 1 partial frame, 2 garbage,
//                        3 outage (the device went away), 4 back (it is
//                        open again); 3 and 4 carry no characters
//   offset 2   1 byte   direction: 0 not known, 1 command, 2 answer
//   offset 3   1 byte   flags: bit 0, a partial frame cut by an outage
//   offset 4   4 bytes  microseconds from the first character to the last
//                        (of a back mark: the length of the outage)
//   offset 8   4 bytes  the longest gap between two characters, microseconds
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/segment.h"

namespace kaltry::monitor {

constexpr uint32_t kCaptureLinkType = 147;  // LINKTYPE_USER0
constexpr int kCaptureHeaderBytes = 12;
constexpr int kCaptureVersion = 1;
constexpr uint8_t kCaptureCut = 1;  // header flags: a partial frame cut by an outage

// The blocks of a file, as bytes in the host's byte order.
std::string SectionHeaderBlock(const std::string& application);
std::string InterfaceBlock(const std::string& deviceName);
std::string PacketBlock(const Segment& segment, Direction direction);

struct CaptureContents {
    std::vector<std::string> interfaces;  // device names, by the packets' source
    std::vector<Segment> segments;        // in file order
    std::vector<Direction> directions;    // of each segment, as written
};

// Reads a whole file's bytes. False with an error that names the byte
// offset of the block (or field) at fault: "at byte 152: ...". Blocks of
// other types are skipped; several sections are read one after another.
bool ReadCapture(const uint8_t* data, size_t size, CaptureContents* contents, std::string* error);

// The same from a file; the error starts with the file's name.
bool ReadCaptureFile(const std::string& path, CaptureContents* contents, std::string* error);

}  // namespace kaltry::monitor

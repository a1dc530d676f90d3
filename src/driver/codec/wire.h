// The wire format of the serial line: control characters, command texts,
// field widths and the ranges that the fixed-width fields can carry. Every
// other codec file takes its constants from here.
#pragma once

#include <cstdint>

#include "kaltry/kaltry.h"

namespace kaltry {
namespace wire {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kCr = 0x0D;

// Header: STX, station ("%02x"), the fixed text "010".
constexpr int kStationDigits = 2;
constexpr char kFixedText[] = "010";
constexpr int kFixedLength = 3;

// Trailer: checksum ("%02X"), ETX, CR.
constexpr int kSumDigits = 2;
constexpr int kTrailerLength = kSumDigits + 2;
constexpr int kHeaderLength = 1 + kStationDigits + kFixedLength;

// Commands, all three letters.
constexpr int kCommandLength = 3;
constexpr char kBitRead[] = "BRD";
constexpr char kWordRead[] = "WRD";
constexpr char kBitWrite[] = "BWR";
constexpr char kWordWrite[] = "WWR";
constexpr char kGroupRead[] = "WRR";
constexpr char kGroupWrite[] = "WRW";
constexpr char kInfo[] = "INF";
constexpr char kInfoSelector = '6';

// Register letters and separators.
constexpr char kBitLetter = 'I';
constexpr char kWordLetter = 'D';
constexpr char kSeparator = ',';

// Field widths.
constexpr int kAddressDigits = 4;      // "%04d"
constexpr int kBitCountDigits = 3;     // "%03d"
constexpr int kWordCountDigits = 2;    // "%02d"
constexpr int kItemCountDigits = 2;    // "%02d"
constexpr int kWordDigits = 4;         // "%04X"
constexpr int kReadItemLength = 1 + kAddressDigits;                      // D0100
constexpr int kWriteItemLength = kReadItemLength + 1 + kWordDigits;      // D0100,00FF

// What the fields can carry.
constexpr int32_t kStationMax = 0xFF;
constexpr int32_t kAddressMax = 9999;
constexpr int16_t kBitCountMax = 999;
constexpr int16_t kWordCountMax = 99;

// Grouping: a request of fewer than kGroupCountLimit registers may join a
// grouped frame while the frame holds fewer than kGroupJoinLimit items; a
// joining request brings up to four, so a frame holds up to kGroupItemMax.
constexpr int16_t kGroupCountLimit = 5;
constexpr int16_t kGroupJoinLimit = 32;
constexpr int16_t kGroupItemMax = kGroupJoinLimit + kGroupCountLimit - 2;

// Answers: the two markers, and the characters of an error code kept after "ER".
constexpr char kOkMarker[] = "OK";
constexpr char kErrorMarker[] = "ER";
constexpr int kErrorCodeChars = 4;

// The work area a frame is composed in, and the longest frame: a port's
// buffers hold it with its terminating NUL.
constexpr int kFrameArea = KALTRY_FRAME_CAPACITY;

}  // namespace wire
}  // namespace kaltry

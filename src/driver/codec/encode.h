// Command frames from plain values: the header and trailer every frame
// shares, the single-request frame and the information frame. The grouped
// frame is in codec/group_frame.h.
//
// A frame is either composed whole and well formed, or refused: values that
// a fixed-width field cannot carry (a station outside 0 to 255, a register
// address outside 0 to 9999, more than 999 bits or 99 words, a frame longer
// than the work area, write data that does not cover the count) never reach
// the work area as a malformed field. The Encode routines return 0 for a
// finished frame and kStatusUnsupported (15) for a refused one.
#pragma once

#include <cstdint>

#include "codec/frame_writer.h"
#include "host/status.h"

namespace kaltry {

// The fields of one request as the encoder reads them.
struct FrameFields {
    int32_t station;   // the station address of the request's unit
    int8_t kind;       // request kind: 3, 4, 5 or 17 have a command
    int8_t dataType;   // 0 bits, 1 words, 7 text
    int16_t width;     // element width in bits (bit writes)
    int32_t address;   // first register address
    int16_t count;     // number of elements
    const void* data;  // write data: bit bytes, or little-endian 16-bit words
};

// The number that an address field carries: the low 16 bits of the request's
// address, read as a signed number.
inline int32_t FrameAddress(int32_t address) { return static_cast<int16_t>(address & 0xFFFF); }

// The first register address of a single-request frame. A bit request
// (read or write) of more than one element at address 0 goes out with
// address 1; the parser moves the answer to such a read by one place
// (ShiftBitText). One element at address 0 goes out as 0000.
int32_t FirstAddressField(int8_t dataType, int16_t count, int32_t address);

// True when a bit read of this request went out with the shifted address.
bool BitAddressShifted(int8_t dataType, int16_t count, int32_t address);

// 16-bit value j of a request's write data (little-endian bytes).
inline uint16_t WriteWord(const void* data, int32_t j) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return static_cast<uint16_t>(bytes[2 * j] | (bytes[2 * j + 1] << 8));
}

// STX, the station as two lower-case hexadecimal digits, "010".
void BeginFrame(FrameWriter& writer, int32_t station);

// The checksum of every character after the STX as two upper-case
// hexadecimal digits, then ETX and CR.
void EndFrame(FrameWriter& writer);

// The command of a single-request frame, or null when the kind and data
// type have none. Unit probes and unit checks (kinds 3 and 17) read like
// kind 4 once they are prepared.
const char* SingleCommand(int8_t kind, int8_t dataType);

// The body of a single-request frame: command, register letter, address,
// count and, for writes, the data. Returns 15 and fails the writer when the
// request has no command: a frame without a command is never finished.
Status PutSingleBody(FrameWriter& writer, const FrameFields& fields);

// "INF6".
void PutInfoBody(FrameWriter& writer);

// Whole frames into a reset writer (BeginFrame, the body, EndFrame): 0 and
// a finished frame, or 15.
Status EncodeSingleFrame(const FrameFields& fields, FrameWriter& writer);
Status EncodeInfoFrame(int32_t station, FrameWriter& writer);

// 0 when the writer holds a finished frame, else 15.
Status FinishedStatus(const FrameWriter& writer);

}  // namespace kaltry

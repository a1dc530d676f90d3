// The common frames of a port at the default block sizes, and their
// answers: a single word read, a grouped read of 35 items (nine requests),
// and a bit write of 256 bits. Shared by the benchmarks and the
// instruction-count program. The grouped frame is composed as the engine
// composes it, by BuildGroupedFrame walking a port's pendingQueue (the host
// emulation's queues).
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/encode.h"
#include "codec/frame_sum.h"
#include "codec/hex_digits.h"
#include "codec/parse.h"
#include "host/records.h"
#include "host/region.h"
#include "link/build_frame.h"
#include "link/receive.h"
#include "tests/codec/frames.h"

namespace bench {

struct CommonFrames {
    kaltry::FrameFields wordRead;
    kaltry::FrameFields groupFirst;
    kaltry::FrameFields groupWaiting[8];
    kaltry::FrameFields bitWrite;
    uint8_t bitData[32];

    // The frames as the encoder writes them, NUL-terminated for the baseline.
    char wordReadFrame[kaltry::wire::kFrameArea + 1];
    char groupFrame[kaltry::wire::kFrameArea + 1];
    char bitWriteFrame[kaltry::wire::kFrameArea + 1];

    // Answers: two values, 35 values, and the write acknowledgement.
    char wordReadAnswer[64];
    char groupAnswer[256];
    char bitWriteAnswer[32];
    int16_t wordReadAnswerLength;
    int16_t groupAnswerLength;
    int16_t bitWriteAnswerLength;
};

// The grouped read on a port: a unit table that names station 1, the first
// request and the eight that wait behind it.
struct GroupPort {
    PortRecord port;
    UnitEntry unit;
    RequestBlock first;
    RequestBlock waiting[8];
};

// Puts the eight requests back in pendingQueue, composes the frame with
// BuildGroupedFrame into writer and empties sentQueue again, as the end of
// the exchange does. Returns the frame's item count.
inline int16_t ComposeGroup(GroupPort& g, kaltry::FrameWriter& writer) {
    for (RequestBlock& request : g.waiting) QueueAppend(&g.port.pendingQueue, &request);
    kaltry::BuildGroupedFrame(&g.first, &g.port, kaltry::StateOf(&g.port).group, writer);
    while (QueueTakeFirst(&g.port.sentQueue) != nullptr) {
    }
    return g.port.groupCount;
}

// Station 1 answers OK and the data, then the checksum, ETX and CR.
inline int16_t MakeAnswer(char* out, const char* data) {
    int n = 0;
    out[n++] = kaltry::wire::kStx;
    const char* head = "0101OK";
    for (const char* p = head; *p != '\0'; ++p) out[n++] = *p;
    for (const char* p = data; *p != '\0'; ++p) out[n++] = *p;
    uint32_t sum = kaltry::FrameSum(out + 1, n - 1) & 0xFF;
    out[n++] = kaltry::kUpperHexDigits[sum >> 4];
    out[n++] = kaltry::kUpperHexDigits[sum & 0xF];
    out[n++] = kaltry::wire::kEtx;
    out[n++] = kaltry::wire::kCr;
    out[n] = '\0';
    return static_cast<int16_t>(n);
}

inline void CopyFrame(char* out, const kaltry::FrameWriter& writer) {
    std::memcpy(out, writer.text, static_cast<size_t>(writer.length));
    out[writer.length] = '\0';
}

inline void SetUpGroupPort(GroupPort& g, const CommonFrames& f) {
    std::memset(&g.port, 0, sizeof g.port);
    std::memset(&g.unit, 0, sizeof g.unit);
    g.unit.inUse = 1;
    g.unit.address = 1;
    g.port.unitTable = &g.unit;
    g.port.unitCount = 1;
    codec_test::FillRequest(f.groupFirst, 0, &g.first);
    for (int i = 0; i < 8; ++i) codec_test::FillRequest(f.groupWaiting[i], 0, &g.waiting[i]);
}

inline void SetUpCommonFrames(CommonFrames& f) {
    f.wordRead = kaltry::FrameFields{1, 4, 1, 16, 100, 2, nullptr};
    f.groupFirst = kaltry::FrameFields{1, 4, 1, 16, 0, 4, nullptr};
    for (int i = 0; i < 8; ++i) {
        int16_t count = i == 6 ? 3 : 4;
        f.groupWaiting[i] = kaltry::FrameFields{1, 4, 1, 16, 10 * (i + 1), count, nullptr};
    }
    for (int i = 0; i < 32; ++i) f.bitData[i] = static_cast<uint8_t>(0x5A + i);
    f.bitWrite = kaltry::FrameFields{1, 5, 0, 1, 100, 256, f.bitData};

    kaltry::FrameWriter writer;
    kaltry::WriterReset(writer);
    kaltry::EncodeSingleFrame(f.wordRead, writer);
    CopyFrame(f.wordReadFrame, writer);
    kaltry::WriterReset(writer);
    static GroupPort group;
    SetUpGroupPort(group, f);
    ComposeGroup(group, writer);
    CopyFrame(f.groupFrame, writer);
    kaltry::WriterReset(writer);
    kaltry::EncodeSingleFrame(f.bitWrite, writer);
    CopyFrame(f.bitWriteFrame, writer);

    f.wordReadAnswerLength = MakeAnswer(f.wordReadAnswer, "1234ABCD");
    char values[4 * 35 + 1];
    for (int i = 0; i < 35; ++i) {
        uint32_t v = 0x1000u + 0x0111u * static_cast<uint32_t>(i);
        for (int d = 0; d < 4; ++d) values[4 * i + d] = kaltry::kUpperHexDigits[(v >> (12 - 4 * d)) & 0xF];
    }
    values[4 * 35] = '\0';
    f.groupAnswerLength = MakeAnswer(f.groupAnswer, values);
    f.bitWriteAnswerLength = MakeAnswer(f.bitWriteAnswer, "");
}

}  // namespace bench

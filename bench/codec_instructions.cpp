// Runs the exchange of a grouped read of 35 items once inside
// CodecRoundTrip, for counting its instructions with callgrind:
//   valgrind --tool=callgrind --toggle-collect=CodecRoundTrip codec_instructions
// The answer is placed in the receive buffer before the counted routine,
// as the channel leaves it; the routine composes the frame as the engine
// does (BuildGroupedFrame on the port's queue), checks the answer and
// decodes its 35 values. Only the instructions of this program count, not
// those of the host emulation's queues. Exits nonzero if the results are
// wrong.
#include <cstdio>
#include <cstring>

#include "bench/common_frames.h"

namespace {

bench::CommonFrames frames;
bench::GroupPort group;
PortRecord port;
uint16_t values[kaltry::kWordAreaValues];

}  // namespace

extern "C" __attribute__((noinline)) int CodecRoundTrip() {
    kaltry::FrameWriter writer;
    kaltry::WriterReset(writer);
    int16_t items = bench::ComposeGroup(group, writer);
    int16_t built = writer.failed ? 1 : 0;
    kaltry::FrameScan scan{0, 0};
    int16_t check = kaltry::CheckResponse(&port, frames.groupAnswerLength, scan);
    int32_t errorFlag = 0;
    int16_t decoded = kaltry::DecodeWordResponse(port.rxBuffer, values, &errorFlag);
    return built == 0 && items == 35 && check == kaltry::kCheckComplete && decoded == 35 && errorFlag == 0 ? 0 : 1;
}

int main() {
    bench::SetUpCommonFrames(frames);
    bench::SetUpGroupPort(group, frames);
    std::memcpy(port.rxBuffer, frames.groupAnswer, static_cast<size_t>(frames.groupAnswerLength) + 1);
    int failed = CodecRoundTrip();
    if (failed != 0 || values[34] != 0x1000 + 0x0111 * 34) {
        std::fprintf(stderr, "the round trip gave wrong results\n");
        return 1;
    }
    return 0;
}

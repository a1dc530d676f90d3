// Encoding and parsing the common frames, each beside a baseline that only
// copies the same bytes with memcpy and measures them with strlen.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/common_frames.h"

namespace {

// The frames are built on the first call and kept for the whole run, so the references and text
// pointers handed out stay valid. The ready flag is not locked, which suits the benchmarks below
// because they are all registered without Threads().
bench::CommonFrames& Frames() {
    static bench::CommonFrames frames;
    static bool ready = false;
    if (!ready) {
        bench::SetUpCommonFrames(frames);
        ready = true;
    }
    return frames;
}

// The baseline: the same bytes copied into a work area and measured.
void CopyAndMeasure(benchmark::State& state, const char* bytes) {
    // The frame texts live in arrays of kFrameArea + 1 characters, so the longest of them fits
    // here with its NUL.
    char area[kaltry::wire::kFrameArea + 16];
    // Measured once outside the timed loop; the extra one copies the NUL, without which the strlen
    // on area would run past the text.
    size_t length = std::strlen(bytes) + 1;
    for (auto _ : state) {
        // This and the clobber after the copy keep the compiler from dropping the memcpy or
        // folding strlen into the length it already knows.
        benchmark::DoNotOptimize(bytes);
        std::memcpy(area, bytes, length);
        benchmark::ClobberMemory();
        size_t measured = std::strlen(area);
        benchmark::DoNotOptimize(measured);
    }
}

void BM_Baseline_WordReadFrame(benchmark::State& state) { CopyAndMeasure(state, Frames().wordReadFrame); }
void BM_Baseline_GroupedRead35Frame(benchmark::State& state) { CopyAndMeasure(state, Frames().groupFrame); }
void BM_Baseline_BitWrite256Frame(benchmark::State& state) { CopyAndMeasure(state, Frames().bitWriteFrame); }
void BM_Baseline_WordReadAnswer(benchmark::State& state) { CopyAndMeasure(state, Frames().wordReadAnswer); }
void BM_Baseline_GroupedRead35Answer(benchmark::State& state) { CopyAndMeasure(state, Frames().groupAnswer); }
void BM_Baseline_BitWrite256Answer(benchmark::State& state) { CopyAndMeasure(state, Frames().bitWriteAnswer); }

void BM_Encode_WordRead(benchmark::State& state) {
    const bench::CommonFrames& f = Frames();
    kaltry::FrameWriter writer;
    for (auto _ : state) {
        kaltry::WriterReset(writer);
        benchmark::DoNotOptimize(kaltry::EncodeSingleFrame(f.wordRead, writer));
        benchmark::ClobberMemory();
    }
}

// The engine's composition walking the queue; the queue calls of the host
// emulation are timed with it.
void BM_Encode_GroupedRead35(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count.
    // SetUpGroupPort zeroes the port each time, so the static group starts with empty queues.
    static bench::GroupPort group;
    bench::SetUpGroupPort(group, Frames());
    kaltry::FrameWriter writer;
    int32_t items = 0;
    for (auto _ : state) {
        kaltry::WriterReset(writer);
        // ComposeGroup requeues the eight waiting requests first and drains sentQueue afterwards,
        // so every round meets the same queue state.
        items = bench::ComposeGroup(group, writer);
        benchmark::DoNotOptimize(items);
        benchmark::ClobberMemory();
    }
    // The first request brings 4 items and the waiting ones 7 * 4 + 3 = 31, together 35. The test
    // stands after the loop, so it is not timed, and it sees the last round's count.
    if (items != 35) state.SkipWithError("the grouped frame does not hold 35 items");
}

void BM_Encode_BitWrite256(benchmark::State& state) {
    const bench::CommonFrames& f = Frames();
    kaltry::FrameWriter writer;
    for (auto _ : state) {
        kaltry::WriterReset(writer);
        benchmark::DoNotOptimize(kaltry::EncodeSingleFrame(f.bitWrite, writer));
        benchmark::ClobberMemory();
    }
}

// Parsing works in place, so every round starts from a fresh copy of the
// answer in the port's receive buffer: the same copy the baseline makes.
template <typename Decode>
void CheckAndDecode(benchmark::State& state, const char* answer, int16_t length, Decode decode) {
    // Each lambda has its own type, so each benchmark instantiates the template anew and gets its
    // own port.
    static PortRecord port;
    for (auto _ : state) {
        // The length leaves out the NUL, hence the + 1. The word read answer has 1 + 6 + 8 + 2 + 2
        // = 19 characters, so 20 bytes are copied.
        std::memcpy(port.rxBuffer, answer, static_cast<size_t>(length) + 1);
        // A zeroed scan for each round, so that no position carries over from the previous answer.
        kaltry::FrameScan scan{0, 0};
        int16_t check = kaltry::CheckResponse(&port, length, scan);
        benchmark::DoNotOptimize(check);
        benchmark::DoNotOptimize(decode(port.rxBuffer));
        benchmark::ClobberMemory();
    }
}

void BM_Parse_WordRead(benchmark::State& state) {
    const bench::CommonFrames& f = Frames();
    uint16_t values[kaltry::kWordAreaValues];
    int32_t errorFlag = 0;
    CheckAndDecode(state, f.wordReadAnswer, f.wordReadAnswerLength,
                   [&](char* text) { return kaltry::DecodeWordResponse(text, values, &errorFlag); });
}

void BM_Parse_GroupedRead35(benchmark::State& state) {
    const bench::CommonFrames& f = Frames();
    uint16_t values[kaltry::kWordAreaValues];
    int32_t errorFlag = 0;
    CheckAndDecode(state, f.groupAnswer, f.groupAnswerLength,
                   [&](char* text) { return kaltry::DecodeWordResponse(text, values, &errorFlag); });
}

void BM_Parse_BitWrite256Acknowledgement(benchmark::State& state) {
    const bench::CommonFrames& f = Frames();
    int32_t errorFlag = 0;
    // The acknowledgement carries no data after OK, so there are no words to decode and locating
    // the data is the whole parse.
    CheckAndDecode(state, f.bitWriteAnswer, f.bitWriteAnswerLength,
                   [&](char* text) { return kaltry::LocateResponseData(text, &errorFlag); });
}

// The whole exchange of the grouped read: encode, then check and decode the
// answer; its baseline copies and measures both texts.
void BM_RoundTrip_GroupedRead35(benchmark::State& state) {
    const bench::CommonFrames& f = Frames();
    static PortRecord port;
    static bench::GroupPort group;
    // Set up outside the loop: only composing, copying, checking and decoding are timed.
    bench::SetUpGroupPort(group, f);
    kaltry::FrameWriter writer;
    uint16_t values[kaltry::kWordAreaValues];
    int32_t errorFlag = 0;
    for (auto _ : state) {
        kaltry::WriterReset(writer);
        benchmark::DoNotOptimize(bench::ComposeGroup(group, writer));
        std::memcpy(port.rxBuffer, f.groupAnswer, static_cast<size_t>(f.groupAnswerLength) + 1);
        kaltry::FrameScan scan{0, 0};
        benchmark::DoNotOptimize(kaltry::CheckResponse(&port, f.groupAnswerLength, scan));
        benchmark::DoNotOptimize(kaltry::DecodeWordResponse(port.rxBuffer, values, &errorFlag));
        benchmark::ClobberMemory();
    }
}

void BM_Baseline_RoundTripGroupedRead35(benchmark::State& state) {
    const bench::CommonFrames& f = Frames();
    char frameArea[kaltry::wire::kFrameArea + 16];
    char answerArea[kaltry::wire::kFrameArea + 16];
    size_t frameLength = std::strlen(f.groupFrame) + 1;
    size_t answerLength = std::strlen(f.groupAnswer) + 1;
    for (auto _ : state) {
        std::memcpy(frameArea, f.groupFrame, frameLength);
        std::memcpy(answerArea, f.groupAnswer, answerLength);
        // Stands between the copies and the measuring, so both areas must really be written and
        // then read again.
        benchmark::ClobberMemory();
        size_t measured = std::strlen(frameArea) + std::strlen(answerArea);
        benchmark::DoNotOptimize(measured);
    }
}

// Benchmarks run in the order of registration, so each baseline is reported directly above the
// benchmark it belongs to.
BENCHMARK(BM_Baseline_WordReadFrame);
BENCHMARK(BM_Encode_WordRead);
BENCHMARK(BM_Baseline_GroupedRead35Frame);
BENCHMARK(BM_Encode_GroupedRead35);
BENCHMARK(BM_Baseline_BitWrite256Frame);
BENCHMARK(BM_Encode_BitWrite256);
BENCHMARK(BM_Baseline_WordReadAnswer);
BENCHMARK(BM_Parse_WordRead);
BENCHMARK(BM_Baseline_GroupedRead35Answer);
BENCHMARK(BM_Parse_GroupedRead35);
BENCHMARK(BM_Baseline_BitWrite256Answer);
BENCHMARK(BM_Parse_BitWrite256Acknowledgement);
BENCHMARK(BM_Baseline_RoundTripGroupedRead35);
BENCHMARK(BM_RoundTrip_GroupedRead35);

}  // namespace

// Expands to main, so it must stay outside the unnamed namespace, where main would not be the
// program's entry point.
BENCHMARK_MAIN();

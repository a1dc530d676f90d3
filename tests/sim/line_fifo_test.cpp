// A receive FIFO on the host's side: the answer handed over in chunks, each
// when the line has carried its last character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/line.h"
#include "sim_support.h"

namespace {

using namespace kaltry::sim;
using simtest::Framed;

constexpr Micros kAsked = 1000;
constexpr Micros kTurnaround = 1000;

struct Chunk {
    Micros at;
    std::string text;
};

Line FifoLine(int fifo, uint32_t baud, std::vector<FaultRule> faults = {}) {
    LineConfig config = simtest::Config();
    config.baud = baud;
    config.turnaround = kTurnaround;
    config.lineFifo = fifo;
    config.faults = std::move(faults);
    Line line;
    InitLine(line, config);
    return line;
}

// What one Poll at each moment the line names hands over, and that nothing
// is handed over a microsecond before.
std::vector<Chunk> Chunks(Line& line, Micros from) {
    std::vector<Chunk> chunks;
    Micros now = from;
    for (int round = 0; round < 10000; ++round) {
        const Micros next = NextEmission(line, now);
        if (next == kNever || next > from + simtest::kLongAfter) break;
        char buffer[256];
        if (next > now) {
            EXPECT_EQ(Poll(line, next - 1, buffer, sizeof buffer), 0) << "early, before " << next;
        }
        now = std::max(now, next);
        const int count = Poll(line, now, buffer, sizeof buffer);
        if (count == 0) break;
        chunks.push_back(Chunk{now, std::string(buffer, static_cast<size_t>(count))});
    }
    return chunks;
}

std::string Joined(const std::vector<Chunk>& chunks) {
    std::string text;
    for (const Chunk& chunk : chunks) text += chunk.text;
    return text;
}

// When the index-th character (0 first) of an answer starting at `start`
// has been sent: ten bits a character.
Micros Sent(Micros start, int index, uint32_t baud) { return start + (index + 1) * 10 * 1000000LL / baud; }

struct FifoCase {
    int fifo;
    std::vector<int> sizes;  // of the chunks of a 19-character answer
};

TEST(LineFifo, TheAnswerComesInChunksEachWhenItsLastCharacterWasSent) {
    const FifoCase cases[] = {
        {1, std::vector<int>(19, 1)},
        {4, {4, 4, 4, 4, 3}},
        {14, {14, 5}},
        {19, {19}},
        {64, {19}},  // longer than the answer: all of it with its last character
    };
    const std::string frame = Framed("01010WRDD0100,02");
    const uint32_t bauds[] = {115200, 9600};
    for (uint32_t baud : bauds) {
        Line reference = FifoLine(1, baud);
        Feed(reference, frame.data(), static_cast<int>(frame.size()), kAsked);
        const std::string onTheLine = Joined(Chunks(reference, kAsked));
        ASSERT_EQ(onTheLine, Framed("0101OK00000000"));
        for (const FifoCase& c : cases) {
            SCOPED_TRACE("baud " + std::to_string(baud) + ", fifo " + std::to_string(c.fifo));
            Line line = FifoLine(c.fifo, baud);
            Feed(line, frame.data(), static_cast<int>(frame.size()), kAsked);
            const std::vector<Chunk> chunks = Chunks(line, kAsked);
            EXPECT_EQ(Joined(chunks), onTheLine) << "the bytes are those of the line without a FIFO";
            ASSERT_EQ(chunks.size(), c.sizes.size());
            int last = -1;
            for (size_t k = 0; k < chunks.size(); ++k) {
                last += c.sizes[k];
                EXPECT_EQ(static_cast<int>(chunks[k].text.size()), c.sizes[k]) << "chunk " << k;
                EXPECT_EQ(chunks[k].at, Sent(kAsked + kTurnaround, last, baud)) << "chunk " << k;
            }
            // The answer's last character (the CR) arrives when it does without a FIFO.
            EXPECT_EQ(chunks.back().at, Sent(kAsked + kTurnaround, 18, baud));
            EXPECT_EQ(chunks.back().text.back(), '\r');
        }
    }
}

// A small buffer takes a chunk in parts, all at the chunk's time; the next
// chunk waits for its own.
TEST(LineFifo, ASmallBufferTakesAChunkInPartsButNoEarlier) {
    Line line = FifoLine(8, 115200);
    const std::string frame = Framed("01010WRDD0100,02");
    Feed(line, frame.data(), static_cast<int>(frame.size()), kAsked);
    const Micros start = kAsked + kTurnaround;
    EXPECT_EQ(NextEmission(line, kAsked), Sent(start, 7, 115200));
    char out[32];
    EXPECT_EQ(Poll(line, Sent(start, 7, 115200) - 1, out, sizeof out), 0);
    EXPECT_EQ(Poll(line, Sent(start, 7, 115200), out, 5), 5);
    EXPECT_EQ(Poll(line, Sent(start, 7, 115200), out, sizeof out), 3);
    EXPECT_EQ(Poll(line, Sent(start, 14, 115200), out, sizeof out), 0);
    EXPECT_EQ(Poll(line, Sent(start, 15, 115200), out, sizeof out), 8);
    EXPECT_EQ(Poll(line, Sent(start, 18, 115200), out, sizeof out), 3);
    EXPECT_EQ(NextEmission(line, Sent(start, 18, 115200)), kNever);
}

// Each piece of an answer sent with pauses is chunked on its own: the FIFO
// hands a piece's tail over when the line falls quiet.
TEST(LineFifo, PiecesAreChunkedEachOnItsOwn) {
    FaultRule rule;
    rule.kind = FaultKind::Pieces;
    rule.pieces = 2;
    rule.gap = 20 * kMillisecond;
    Line line = FifoLine(4, 9600, {rule});
    const std::string frame = Framed("01010WRDD0100,02");
    Feed(line, frame.data(), static_cast<int>(frame.size()), kAsked);
    const std::vector<Chunk> chunks = Chunks(line, kAsked);
    ASSERT_EQ(chunks.size(), 6u);  // 10 = 4 + 4 + 2, then 9 = 4 + 4 + 1
    const Micros first = kAsked + kTurnaround;
    EXPECT_EQ(chunks[2].text.size(), 2u);
    EXPECT_EQ(chunks[2].at, Sent(first, 9, 9600));
    const Micros second = chunks[2].at + rule.gap;
    EXPECT_EQ(chunks[3].at, Sent(second, 3, 9600));
    EXPECT_EQ(chunks[5].text.size(), 1u);
    EXPECT_EQ(chunks[5].at, Sent(second, 8, 9600));
    EXPECT_EQ(Joined(chunks), Framed("0101OK00000000"));
}

// The observers' answer end is the same with and without the FIFO.
TEST(LineFifo, TheAnswerEndIsUnchanged) {
    struct Seen {
        Micros answerEnd = 0;
    };
    auto observe = [](void* context, const Exchange& exchange) {
        static_cast<Seen*>(context)->answerEnd = exchange.answerEnd;
    };
    const std::string frame = Framed("01010WRDD0100,02");
    Seen plain, chunked;
    Line one = FifoLine(1, 38400);
    Line fourteen = FifoLine(14, 38400);
    SetObserver(one, observe, &plain);
    SetObserver(fourteen, observe, &chunked);
    Feed(one, frame.data(), static_cast<int>(frame.size()), kAsked);
    Feed(fourteen, frame.data(), static_cast<int>(frame.size()), kAsked);
    EXPECT_EQ(plain.answerEnd, Sent(kAsked + kTurnaround, 18, 38400));
    EXPECT_EQ(chunked.answerEnd, plain.answerEnd);
}

}  // namespace

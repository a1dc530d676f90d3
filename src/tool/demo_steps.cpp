// The demo's steps after the registration: every form of request once,
// the second station, and one fault retried and recovered.
#include "tool/demo_record.h"

namespace kaltry::tool {
namespace {

// `values` written to the station's words from D`address`, then read back (WWR, WRD).
void WriteAndReadBack(Demo& demo, Session& session, int16_t port, int16_t unit, int station, int32_t address,
                      const std::vector<uint16_t>& values) {
    const int count = static_cast<int>(values.size());
    Operation* write = session.NewWriteWords(port, unit, address, values);
    // Only a completed write is counted as written. After a failed one the read still runs and is
    // compared with the intended values.
    if (demo.Run({write})) demo.Wrote(station, "D", address, WordsText(values), count);
    Operation* read = session.NewReadWords(port, unit, address, count);
    if (demo.Run({read})) {
        // The comparison is made on text: each word takes four digits, so {0xCAFE, 0x0042} gives
        // "CAFE 0042". Equal text therefore means equal words and an equal number of them, and a
        // short answer shows as a difference.
        demo.ReadBack(station, "D", address, WordsText(Session::Words(*read)), WordsText(values), count);
    }
}

// A single word written and read back (WWR, WRD).
void SingleWord(Demo& demo, Session& session, int16_t port, [[maybe_unused]] int16_t unit1,
                [[maybe_unused]] int16_t unit2) {
    demo.Section("a single word: written, then read back");
    // The value left in D100 is used again: the second-station step reads it back to see that
    // station 1 was not touched.
    WriteAndReadBack(demo, session, port, unit1, kStation1, 100, {0x1234});
    demo.Sent("");
}

// A block of 8 words (WWR, WRD).
void Block(Demo& demo, Session& session, int16_t port, [[maybe_unused]] int16_t unit1, [[maybe_unused]] int16_t unit2) {
    demo.Section("a block of 8 words");
    // Several values have unequal bytes, so an exchange of bytes would show: 0x0102 would come
    // back as 0201. 0x8000 and 0xFFFF have the top bit set, which a signed conversion on the way
    // could upset.
    WriteAndReadBack(demo, session, port, unit1, kStation1, 200, {1, 2, 3, 0x00FF, 0x8000, 0xFFFF, 0xBEEF, 0x0102});
    demo.Sent("");
}

// Three small writes, then three small reads, each handed over together: one grouped frame each (WRW, WRR).
void Grouped(Demo& demo, Session& session, int16_t port, [[maybe_unused]] int16_t unit1,
             [[maybe_unused]] int16_t unit2) {
    demo.Section("grouped: three small writes handed over together, then three small reads");
    struct Piece {
        int32_t address;
        std::vector<uint16_t> values;
    };
    // The pieces cover D300 to D301, D310 and D320 to D322. The gaps between them mean that one
    // contiguous block would not describe the six words.
    const Piece pieces[] = {{300, {0x0A0A, 0x0B0B}}, {310, {0x0C0C}}, {320, {0x1111, 0x2222, 0x3333}}};
    std::vector<Operation*> writes;
    for (const Piece& piece : pieces) writes.push_back(session.NewWriteWords(port, unit1, piece.address, piece.values));
    // The second argument selects SubmitTogether, which holds the timers until all three are
    // queued. The writes are counted only when every one has completed without error.
    if (demo.Run(writes, true)) {
        for (const Piece& piece : pieces) {
            demo.Wrote(kStation1, "D", piece.address, WordsText(piece.values), static_cast<int>(piece.values.size()));
        }
    }
    std::vector<Operation*> reads;
    for (const Piece& piece : pieces) {
        reads.push_back(session.NewReadWords(port, unit1, piece.address, static_cast<int>(piece.values.size())));
    }
    if (demo.Run(reads, true)) {
        for (size_t i = 0; i < reads.size(); ++i) {
            // Operation i was made from piece i, so the index alone pairs each answer with its
            // expected values, in whatever order the reads complete.
            demo.ReadBack(kStation1, "D", pieces[i].address, WordsText(Session::Words(*reads[i])),
                          WordsText(pieces[i].values), static_cast<int>(pieces[i].values.size()));
        }
    }
    demo.Sent("  (WRW and WRR: one frame for all three)");
}

// 16 bits written and read back (BWR, BRD).
void Bits(Demo& demo, Session& session, int16_t port, [[maybe_unused]] int16_t unit1, [[maybe_unused]] int16_t unit2) {
    demo.Section("bits: 16 written, then read back");
    // The first bit travels in the lowest bit of the first byte, so these 16 are packed as 0xCD,
    // 0xF1. The pattern is not symmetric, and a reversed order would show.
    const std::vector<uint8_t> bits = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1};
    Operation* write = session.NewWriteBits(port, unit1, 20, bits);
    if (demo.Run({write})) demo.Wrote(kStation1, "I", 20, BitsText(bits), 16);
    Operation* read = session.NewReadBits(port, unit1, 20, 16);
    if (demo.Run({read})) demo.ReadBack(kStation1, "I", 20, BitsText(Session::Bits(*read)), BitsText(bits), 16);
    demo.Sent("");
}

// The second station's registers, and the first keeping its own.
void SecondStation(Demo& demo, Session& session, int16_t port, [[maybe_unused]] int16_t unit1,
                   [[maybe_unused]] int16_t unit2) {
    demo.Section("the second station on the same line");
    WriteAndReadBack(demo, session, port, unit2, kStation2, 100, {0xCAFE, 0x0042});
    Operation* first = session.NewReadWords(port, unit1, 100, 1);
    if (demo.Run({first})) {
        // The count is 0 because this word was already counted in the first step. Counting it
        // again would make the matched total exceed the written one, and the demo would end as
        // failed. A difference still adds a failure.
        demo.ReadBack(kStation1, "D", 100, WordsText(Session::Words(*first)), "1234", 0);
    }
    demo.Sent("  (station 1 kept its own D100)");
}

// The information text of both stations; station 2 is silent once, so the driver retransmits (INF).
void InfoWithFault(Demo& demo, Session& session, int16_t port, [[maybe_unused]] int16_t unit1,
                   [[maybe_unused]] int16_t unit2) {
    demo.Section("information text, and a fault: station 2 is silent once");
    Operation* text1 = session.NewReadInfo(port, unit1);
    if (demo.Run({text1}))
        std::printf("  station %d: \"%s\"  %s\n", kStation1, Session::InfoText(*text1).c_str(),
                    Session::InfoText(*text1) == kDemoInfo ? "ok" : "DIFFERS");
    if (Session::InfoText(*text1) != kDemoInfo) demo.Fail("the information text of station 1 differs");
    // Both snapshots leave the counters running, so their difference belongs to the station 2
    // exchange alone, and the statistics printed at the end still cover the whole session.
    PortStatistics before{};
    session.Statistics(port, false, &before);
    Operation* text2 = session.NewReadInfo(port, unit2);
    if (demo.Run({text2})) {
        PortStatistics after{};
        session.Statistics(port, false, &after);
        std::printf("  station %d: \"%s\"  %s, after %u time-out(s) and %u retransmission(s)\n", kStation2,
                    Session::InfoText(*text2).c_str(), Session::InfoText(*text2) == kDemoInfo ? "ok" : "DIFFERS",
                    after.timeouts - before.timeouts, after.retries - before.retries);
        if (Session::InfoText(*text2) != kDemoInfo) demo.Fail("the information text of station 2 differs");
        // A correct text alone does not show that the fault took place; without a counted
        // retransmission the step fails.
        if (after.retries == before.retries) demo.Fail("the silent answer was not retransmitted");
    }
    demo.Sent("");
}

}  // namespace

// The order matters: SingleWord must come before SecondStation. The extern declarations in the
// header give these constants external linkage, without which the caller in another source file
// could not link to them.
const DemoStep kDemoSteps[] = {&SingleWord, &Block, &Grouped, &Bits, &SecondStation, &InfoWithFault};
const int kDemoStepCount = sizeof kDemoSteps / sizeof kDemoSteps[0];

}  // namespace kaltry::tool

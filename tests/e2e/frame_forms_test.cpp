// Every frame form, written and read back over a pseudo-terminal to a
// simulator in its own process, and several stations sharing one line.
#include <gtest/gtest.h>

#include "e2e/line_fixture.h"

namespace kaltry::e2e {
namespace {

struct Block {
    bool bits;
    int32_t address;
    std::vector<uint16_t> values;  // words, or 0/1 per bit
};

struct FormCase {
    const char* name;
    std::vector<Block> blocks;  // more than one: handed over together
    const char* writeCommand;   // the command of the one write frame
    const char* readCommand;
};

const FormCase kForms[] = {
    {"single word", {{false, 100, {0x1234}}}, "WWR", "WRD"},
    {"negative word", {{false, 101, {0xFFFF}}}, "WWR", "WRD"},
    {"block of 16 words",
     {{false, 200, {0, 1, 2, 3, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF, 0x00FF, 0xFF00, 0xA5A5, 0x5A5A, 9, 10, 11, 12}}},
     "WWR",
     "WRD"},
    {"grouped small words",
     {{false, 300, {0x0101, 0x0202}}, {false, 310, {0x0303}}, {false, 320, {0x0404, 0x0505, 0x0606, 0x0707}}},
     "WRW",
     "WRR"},
    {"16 bits", {{true, 20, {1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1}}}, "BWR", "BRD"},
    {"5 bits, not a multiple of 16", {{true, 7, {1, 1, 0, 1, 1}}}, "BWR", "BRD"},
    {"one bit", {{true, 9999, {1}}}, "BWR", "BRD"},
};

class FrameForms : public LineTest {};

TEST_F(FrameForms, EveryFormIsWrittenAndReadBack) {
    SimProcess sim;
    int16_t port = -1;
    int16_t unit = -1;
    ASSERT_TRUE(StartStation(sim, {"--info", "E2E CONTROLLER 7"}, &port, &unit));

    for (const FormCase& form : kForms) {
        SCOPED_TRACE(form.name);
        trace_.Clear();
        std::vector<Operation*> writes;
        for (const Block& block : form.blocks) {
            if (block.bits) {
                std::vector<uint8_t> bits(block.values.begin(), block.values.end());
                writes.push_back(session_.NewWriteBits(port, unit, block.address, bits));
            } else {
                writes.push_back(session_.NewWriteWords(port, unit, block.address, block.values));
            }
        }
        ASSERT_TRUE(Run(writes, writes.size() > 1));
        for (Operation* write : writes) EXPECT_EQ(StatusOf(write), 0);

        std::vector<Operation*> reads;
        for (const Block& block : form.blocks) {
            int count = static_cast<int>(block.values.size());
            reads.push_back(block.bits ? session_.NewReadBits(port, unit, block.address, count)
                                       : session_.NewReadWords(port, unit, block.address, count));
        }
        ASSERT_TRUE(Run(reads, reads.size() > 1));
        for (size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(StatusOf(reads[i]), 0);
            const Block& block = form.blocks[i];
            if (block.bits) {
                std::vector<uint8_t> expected(block.values.begin(), block.values.end());
                EXPECT_EQ(Session::Bits(*reads[i]), expected) << "bits from I" << block.address;
            } else {
                EXPECT_EQ(Session::Words(*reads[i]), block.values) << "words from D" << block.address;
            }
        }
        // One frame for the writes and one for the reads, of the expected form.
        EXPECT_EQ(trace_.SentCommands(port), (std::vector<std::string>{form.writeCommand, form.readCommand}));
    }

    trace_.Clear();
    Operation* info = session_.NewReadInfo(port, unit);
    ASSERT_TRUE(Run(info));
    EXPECT_EQ(StatusOf(info), 0);
    EXPECT_EQ(Session::InfoText(*info), "E2E CONTROLLER 7");
    EXPECT_EQ(trace_.SentCommands(port), std::vector<std::string>{"INF"});
}

TEST_F(FrameForms, StationsOnOneLineKeepTheirOwnRegisters) {
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(1, LineArguments("1,2,10", {"--pattern"}), 10000, &error)) << error;
    int16_t port = Open(sim.Path());
    ASSERT_GE(port, 0);
    const int stations[] = {1, 2, 10};
    int16_t units[3];
    for (int i = 0; i < 3; ++i) {
        units[i] = Register(port, stations[i]);
        ASSERT_GE(units[i], 0);
    }

    // The same register of each station gets a value of its own.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WriteWords(port, units[i], 500, {static_cast<uint16_t>(0x5000 + stations[i]), 0x00AA}), 0);
    }
    for (int i = 0; i < 3; ++i) {
        int32_t status = -1;
        EXPECT_EQ(ReadWords(port, units[i], 500, 2, &status),
                  (std::vector<uint16_t>{static_cast<uint16_t>(0x5000 + stations[i]), 0x00AA}))
            << "station " << stations[i];
        EXPECT_EQ(status, 0);
    }

    // Small reads for all three handed over at once: a grouped frame joins
    // only one station's requests, and each request gets its station's values.
    trace_.Clear();
    std::vector<Operation*> reads;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) reads.push_back(session_.NewReadWords(port, units[i], 40 + round, 1));
    }
    ASSERT_TRUE(Run(reads, true));
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            Operation* read = reads[static_cast<size_t>(round * 3 + i)];
            EXPECT_EQ(StatusOf(read), 0);
            EXPECT_EQ(Session::Words(*read), std::vector<uint16_t>{PatternWord(stations[i], 40 + round)})
                << "station " << stations[i] << " D" << 40 + round;
        }
    }
    // Station 10 went out as "0a": the traced frames name every station.
    std::vector<std::string> stationsSent;
    for (const TracedFrame& frame : trace_.Of(port)) {
        if (frame.label == "Transmit" || frame.label == "ReTransmit") stationsSent.push_back(frame.bytes.substr(1, 2));
    }
    EXPECT_EQ(stationsSent, (std::vector<std::string>{"01", "02", "0a"}));
}

}  // namespace
}  // namespace kaltry::e2e

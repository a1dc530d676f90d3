// Bits from I0 against a controller that numbers its bits from 0 and is
// not the simulator: exactly the bits the user names are read and written.
#include <nlohmann/json.hpp>

#include "tool/command/command_process.h"
#include "tool/command/zero_based_peer.h"

#include <gtest/gtest.h>

namespace kaltry::command_test {
namespace {

// Each test gets a fresh peer, because gtest builds a new fixture object per test, but the cases
// looped over inside one test share its bits and its command log.
class BitsAtZero : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(peer_.Start(1, &error)) << error;
    }

    CommandResult Run(const std::string& command, std::vector<std::string> words) {
        std::vector<std::string> all = {command, "--port", peer_.Path(), "--baud", "38400", "--timeout", "300"};
        all.insert(all.end(), words.begin(), words.end());
        return RunCommand(all);
    }

    // The bits a read shows, through the JSON record.
    std::vector<int> ReadBits(int address, int count) {
        // A failed command gives an empty vector rather than a parse of its output, so callers
        // that compare the whole vector or its size fail too.
        CommandResult result = Run("read", {"--format", "json", "I" + std::to_string(address), std::to_string(count)});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<int> bits;
        if (result.exitCode != 0) return bits;
        nlohmann::json record = nlohmann::json::parse(result.out);
        for (const auto& value : record["values"]) bits.push_back(value.get<int>());
        return bits;
    }

    ZeroBasedPeer peer_;
};

TEST_F(BitsAtZero, WritesChangeExactlyTheNamedBits) {
    struct WriteCase {
        int address;
        std::vector<int> bits;
    };
    const WriteCase cases[] = {
        {0, {1, 1, 0, 1, 0, 0, 0, 0}},
        {0, {1}},
        {0, {0, 1}},
        {1, {1, 0, 1}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE("write I" + std::to_string(c.address) + " of " + std::to_string(c.bits.size()));
        // The peer keeps its bits from one case to the next, so they are cleared first. Sixteen
        // are enough: the longest case covers I0 to I7 and its neighbour is I8.
        for (int i = 0; i < 16; ++i) peer_.SetBit(i, false);
        // Set to 1 so that a write running one bit too far with a 0 would show. For the three bits
        // from I1 the neighbour is I4.
        peer_.SetBit(c.address + static_cast<int>(c.bits.size()), true);  // the neighbour after
        std::vector<std::string> words = {"I" + std::to_string(c.address)};
        for (int bit : c.bits) words.push_back(std::to_string(bit));
        CommandResult result = Run("write", words);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        for (size_t i = 0; i < c.bits.size(); ++i) {
            EXPECT_EQ(peer_.Bit(c.address + static_cast<int>(i)), c.bits[i] != 0) << "I" << c.address + i;
        }
        EXPECT_TRUE(peer_.Bit(c.address + static_cast<int>(c.bits.size()))) << "the neighbour is left alone";
        // I0 has nothing before it. For the case from I1, whose first bit is 1, a write shifted
        // down by one would turn on I0, which was cleared above.
        if (c.address > 0) {
            EXPECT_FALSE(peer_.Bit(c.address - 1));
        }
    }
}

TEST_F(BitsAtZero, ReadsShowTheBitsWhereTheyAre) {
    peer_.SetBit(5, true);
    peer_.SetBit(7, true);
    // With only I5 and I7 set, a read shifted by one place would show them at 4 and 6 or at 6 and
    // 8, and the comparison of all sixteen would fail.
    std::vector<int> sixteen = ReadBits(0, 16);
    std::vector<int> expected(16, 0);
    expected[5] = expected[7] = 1;
    EXPECT_EQ(sixteen, expected);

    // Every count from I0 agrees with I0 read alone.
    peer_.SetBit(0, true);
    std::vector<int> one = ReadBits(0, 1);
    ASSERT_EQ(one, std::vector<int>{1});
    // Only the count of 9 reaches I5. I0 is 1 and I1 is 0, so an answer starting at I1, or one
    // repeating I0, fails on the first two bits.
    for (int count : {2, 4, 9}) {
        std::vector<int> bits = ReadBits(0, count);
        ASSERT_EQ(bits.size(), static_cast<size_t>(count));
        EXPECT_EQ(bits[0], 1) << count;
        if (count > 5) {
            EXPECT_EQ(bits[5], 1) << count;
        }
        EXPECT_EQ(bits[1], 0) << count;
    }
    // What went out: I0 alone, the rest from I1; never several from I0.
    for (const std::string& command : peer_.Commands()) {
        // The prefix is 9 characters long, so for "BRD I0000,001" the rest is ",001", a count of
        // one. Commands starting at other addresses are not looked at.
        if (command.rfind("BRD I0000", 0) == 0 || command.rfind("BWR I0000", 0) == 0) {
            EXPECT_EQ(command.substr(9), ",001") << command;
        }
    }
}

TEST_F(BitsAtZero, TheTraceSaysHowTheAccessIsSplit) {
    CommandResult result = Run("read", {"--trace", "I0", "12"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Twelve bits from I0 become one at I0 and eleven from I1, which is why the second command
    // carries 011.
    EXPECT_NE(result.out.find("# I0 12: I0 alone, then from I1"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("BRDI0000,001"), std::string::npos);
    EXPECT_NE(result.out.find("BRDI0001,011"), std::string::npos);
}

}  // namespace
}  // namespace kaltry::command_test

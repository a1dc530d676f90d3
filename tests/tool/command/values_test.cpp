// Values through the command against the simulator: the four byte orders
// of a 32-bit pair, the text and BCD views, write --verify and write --from.
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tool/command/command_fixture.h"

namespace kaltry::command_test {
namespace {

// Starts a one-station simulator with --pattern before each test, so the registers a test writes
// do not carry over into the next, and deletes the files the test made through File.
class Values : public CommandTest {
protected:
    void SetUp() override { ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern"})); }
    void TearDown() override {
        for (const std::string& file : files_) unlink(file.c_str());
    }
    // Writes the text to a new file and returns its path. The process id keeps test processes
    // running side by side apart, and the count of files made so far keeps the names within one
    // test apart, which is why the path is added to files_ only after the name is built.
    std::string File(const std::string& text) {
        std::string path =
            "/tmp/kaltry-values-" + std::to_string(getpid()) + "-" + std::to_string(files_.size()) + ".csv";
        std::FILE* file = std::fopen(path.c_str(), "w");
        EXPECT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
        files_.push_back(path);
        return path;
    }
    // The values of a JSON read.
    nlohmann::json ReadJson(const std::vector<std::string>& words) {
        CommandResult result = Kaltry("read", words);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> lines = Lines(result.out);
        EXPECT_EQ(lines.size(), 1u) << result.out;
        // No output gives a null value, so the caller's comparison fails instead of lines[0] being
        // read from an empty vector.
        return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines[0])["values"];
    }
    std::vector<std::string> files_;
};

// One write fills six registers that the reads below view in pairs: D300 and D301 for the byte
// orders, D302 and D303 for text, D304 and D305 for BCD. Changing a word in it changes the
// expected values of that view.
TEST_F(Values, PairsInTheFourByteOrdersTextAndBcd) {
    CommandResult write =
        Kaltry("write", {"--verify", "D300", "0x1122", "0x3344", "0x4B41", "0x4C54", "0x1234", "0x0009"});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    EXPECT_NE(write.out.find("verified: 6 word(s) from D300 read back as written"), std::string::npos) << write.out;
    struct OrderCase {
        const char* order;
        uint32_t value;
    };
    // The letters name the bytes from the highest down, so with 0x1122 and 0x3344 in the registers
    // abcd gives 0x11223344. cdab swaps the words (0x33441122), badc swaps the bytes inside each
    // word (0x22114433), and dcba does both (0x44332211). high-first and low-first must give the
    // same as abcd and cdab.
    const OrderCase orders[] = {{"abcd", 0x11223344u},      {"high-first", 0x11223344u}, {"cdab", 0x33441122u},
                                {"low-first", 0x33441122u}, {"badc", 0x22114433u},       {"dcba", 0x44332211u}};
    for (const OrderCase& c : orders) {
        EXPECT_EQ(ReadJson({"--format", "json", "--view", "u32", "--order", c.order, "D300", "2"}),
                  nlohmann::json::array({c.value}))
            << c.order;
    }
    // Each word gives two characters, high byte first: 0x4B41 is K then A. With badc the bytes of
    // each word change places, while the words keep their order.
    EXPECT_EQ(ReadJson({"--format", "json", "--view", "text", "D302", "2"}), nlohmann::json::array({"KA", "LT"}));
    EXPECT_EQ(ReadJson({"--format", "json", "--view", "text", "--order", "badc", "D302", "2"}),
              nlohmann::json::array({"AK", "TL"}));
    // Each hex digit counts as a decimal digit, so 0x1234 reads as 1234 and not as 4660, and the
    // leading zeros of 0x0009 vanish.
    EXPECT_EQ(ReadJson({"--format", "json", "--view", "bcd", "D304", "2"}), nlohmann::json::array({1234, 9}));
    // 0x4B41 is no BCD: null, and the table says so.
    EXPECT_EQ(ReadJson({"--format", "json", "--view", "bcd", "D302", "1"}), nlohmann::json::array({nullptr}));
    CommandResult table = Kaltry("read", {"--view", "bcd", "D302", "1"});
    EXPECT_NE(table.out.find("0x4B41(not-bcd)"), std::string::npos) << table.out;
    CommandResult odd = Kaltry("read", {"--order", "bdca", "D300", "2"});
    EXPECT_EQ(odd.exitCode, 2);
    EXPECT_NE(odd.err.find("abcd, badc, cdab, dcba"), std::string::npos) << odd.err;
}

// --from takes read's own CSV (its value column) or plain numbers; what is
// written is read back with --verify.
TEST_F(Values, WriteFromACsvFileAndVerify) {
    CommandResult read = Kaltry("read", {"--format", "csv", "D100", "3"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    std::string fromRead = File(read.out);
    CommandResult copy = Kaltry("write", {"--verify", "D500", "--from", fromRead});
    ASSERT_EQ(copy.exitCode, 0) << copy.err;
    EXPECT_NE(copy.out.find("verified: 3 word(s) from D500"), std::string::npos) << copy.out;
    // Compared with fixed numbers, not with the first read, so a fault shared by read and write
    // cannot hide. The pattern value of these three registers is the address plus 256, as 100 +
    // 256 = 356.
    EXPECT_EQ(ReadJson({"--format", "json", "D500", "3"}), nlohmann::json::array({356, 357, 358}));

    // Values run on across rows, so three lines give five words for D600 to D604. The text mixes
    // decimal, hex, a quoted field and a negative number, and -1 is stored as its 16-bit two's
    // complement, 65535.
    std::string plain = File("1,2,0x0003\n\"4\"\n-1\n");
    CommandResult numbers = Kaltry("write", {"--verify", "D600", "--from", plain});
    ASSERT_EQ(numbers.exitCode, 0) << numbers.err;
    EXPECT_EQ(ReadJson({"--format", "json", "D600", "5"}), nlohmann::json::array({1, 2, 3, 4, 65535}));
    std::string bits = File("1,0,1,1\n");
    CommandResult bitWrite = Kaltry("write", {"--verify", "I40", "--from", bits});
    EXPECT_EQ(bitWrite.exitCode, 0) << bitWrite.err;
    EXPECT_EQ(ReadJson({"--format", "json", "I40", "4"}), nlohmann::json::array({1, 0, 1, 1}));

    struct Bad {
        std::vector<std::string> words;
        const char* said;
    };
    // Each case must end with exit code 2 and a message that names the mistake. The fourth reuses
    // the valid file, so the only thing wrong there is giving values both on the command line and
    // in a file; the last has a 2, which a register would take but a bit must not.
    const Bad bad[] = {
        {{"D600", "--from", File("1,x,3\n")}, "row 1: 'x'"},
        {{"D600", "--from", File("")}, "holds no values"},
        {{"D600", "--from", "/tmp/kaltry-no-such-values.csv"}, "cannot read the CSV file"},
        {{"D600", "1", "--from", plain}, "not both"},
        {{"I40", "--from", File("1,2\n")}, "a bit is 0 or 1"},
    };
    for (const Bad& c : bad) {
        CommandResult result = Kaltry("write", c.words);
        EXPECT_EQ(result.exitCode, 2) << c.said << ": " << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace kaltry::command_test

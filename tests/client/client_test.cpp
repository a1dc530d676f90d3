// The C client API (kaltry/client.h) as a program uses it, against the
// simulator in its own process on a pseudo-terminal.
#include "kaltry/client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "e2e/sim_process.h"
#include "kaltry/kaltry.h"

namespace {

// Gives each test a simulator process of its own with stations 1 and 2 and an open line to it, so
// that words written by one test are not seen by the next.
class Client : public ::testing::Test {
protected:
    void SetUp() override {
        // kaltry_open takes the library's path from this variable, so it is set before the open.
        // ClientOpen leaves a bad path behind in the same process, which makes setting it again
        // for each test necessary.
        setenv("KALTRY_LIBRARY", KALTRY_LIBRARY_PATH, 1);
        std::string error;
        ASSERT_TRUE(
            sim_.Start(1, {"--baud", "38400", "--turnaround", "1", "--stations", "1,2", "--pattern"}, 10000, &error))
            << error;
        ASSERT_EQ(kaltry_open(sim_.Path().c_str(), 38400, 200, &line_), 0);
        ASSERT_NE(line_, nullptr);
    }
    // GoogleTest runs this after a failed SetUp too; line_ is then still null unless the open set
    // it.
    void TearDown() override { kaltry_close(line_); }

    kaltry::e2e::SimProcess sim_;
    kaltry_line* line_ = nullptr;
};

TEST_F(Client, ReadsAndWritesWordsAndBitsInBlocks) {
    uint16_t words[40] = {};
    ASSERT_EQ(kaltry_read_words(line_, 1, 100, 40, words), 0);  // three blocks of the driver's 16
    // The simulator's pattern shows as 0x100 times the station plus the address: 0x164 for station
    // 1 at 100, 0x200 for station 2 at 0.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(words[i], 0x100 + 100 + i) << i;
    ASSERT_EQ(kaltry_read_words(line_, 2, 0, 1, words), 0);
    EXPECT_EQ(words[0], 0x200);

    const uint16_t written[3] = {1, 0xBEEF, 0xFFFF};
    // The last three addresses, 9997 to 9999: the block ends exactly on the limit.
    ASSERT_EQ(kaltry_write_words(line_, 1, 9997, 3, written), 0);
    uint16_t back[3] = {};
    ASSERT_EQ(kaltry_read_words(line_, 1, 9997, 3, back), 0);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 3), std::vector<uint16_t>(written, written + 3));

    const uint8_t bits[5] = {1, 0, 1, 1, 7};  // any nonzero is 1
    ASSERT_EQ(kaltry_write_bits(line_, 1, 0, 5, bits), 0);
    uint8_t bitsBack[5] = {};
    ASSERT_EQ(kaltry_read_bits(line_, 1, 0, 5, bitsBack), 0);
    EXPECT_EQ(std::vector<uint8_t>(bitsBack, bitsBack + 5), (std::vector<uint8_t>{1, 0, 1, 1, 1}));
}

TEST_F(Client, StatusesSayWhatFailed) {
    // A marker value, so that a failed read that touched the buffer would show.
    uint16_t words[2] = {0xAAAA, 0xAAAA};
    int status = kaltry_read_words(line_, 9, 100, 2, words);  // no station 9
    EXPECT_EQ(status, KALTRY_STATUS_NO_RESPONSE);
    EXPECT_EQ(words[0], 0xAAAA) << "nothing written after a failed read";
    // rfind with position 0 tests for a prefix, so the wording after "no-response" may change
    // freely.
    EXPECT_EQ(std::string(kaltry_status_text(status)).rfind("no-response", 0), 0u) << kaltry_status_text(status);

    struct BadCall {
        int station;
        int address;
        int count;
    };
    // One broken rule per call: a station above 255, a negative address, a block of 2 at 9999 that
    // would reach 10000, and a count of 0.
    for (const BadCall& c : {BadCall{256, 0, 1}, BadCall{1, -1, 1}, BadCall{1, 9999, 2}, BadCall{1, 0, 0}}) {
        EXPECT_EQ(kaltry_read_words(line_, c.station, c.address, c.count, words), KALTRY_CLIENT_BAD_ARGUMENT);
    }
    EXPECT_EQ(kaltry_read_words(line_, 1, 0, 1, nullptr), KALTRY_CLIENT_BAD_ARGUMENT);
    EXPECT_EQ(kaltry_read_words(nullptr, 1, 0, 1, words), KALTRY_CLIENT_BAD_ARGUMENT);

    kaltry_line* second = nullptr;
    // line_ still holds the device, so a second open of it must fail, even within one process.
    EXPECT_EQ(kaltry_open(sim_.Path().c_str(), 38400, 200, &second), KALTRY_CLIENT_LINE_OPEN);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(std::string(kaltry_status_text(0)).rfind("ok", 0), 0u);
}

TEST_F(Client, ALostLineIsNotAMissingStation) {
    uint16_t words[1] = {};
    // A read that succeeds first ties the later failure to the killed simulator.
    ASSERT_EQ(kaltry_read_words(line_, 1, 0, 1, words), 0);
    sim_.Kill(SIGKILL);
    int status = kaltry_read_words(line_, 1, 0, 1, words);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, KALTRY_CLIENT_TIMED_OUT) << kaltry_status_text(status);
}

TEST(ClientOpen, RefusesWhatItCannotOpen) {
    setenv("KALTRY_LIBRARY", KALTRY_LIBRARY_PATH, 1);
    // A start value other than null proves that the failed open itself sets the pointer to null.
    kaltry_line* line = reinterpret_cast<kaltry_line*>(1);
    EXPECT_EQ(kaltry_open("/nonexistent/tty", 9600, 0, &line), 2);  // ENOENT from the line
    EXPECT_EQ(line, nullptr);
    // /dev/null exists, so the refusal is due to the baud rate of 12345.
    EXPECT_EQ(kaltry_open("/dev/null", 12345, 0, &line), KALTRY_CLIENT_BAD_ARGUMENT);
    EXPECT_EQ(kaltry_open(nullptr, 9600, 0, &line), KALTRY_CLIENT_BAD_ARGUMENT);
    setenv("KALTRY_LIBRARY", "/nonexistent/libkaltry.so", 1);
    EXPECT_EQ(kaltry_open("/dev/null", 9600, 0, &line), KALTRY_CLIENT_NO_LIBRARY);
    kaltry_close(nullptr);
}

}  // namespace

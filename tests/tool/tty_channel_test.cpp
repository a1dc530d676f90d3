// The tty channel kind through the region library's channel routines, on
// pseudo-terminals made by the test (the test holds the master side).
#include "hostemu/posix/tty_channel.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "host/region.h"

namespace hostemu {
namespace {

// Upper limit for one wait, not a delay: a wait returns as soon as its condition holds, so the
// full ten seconds pass only when something failed to arrive.
constexpr int kBoundMs = 10000;

// What the receive routine collected, and how many calls it took.
std::mutex receivedMutex;
std::condition_variable receivedChanged;
// Both this and readResults are filled on the thread that runs the receive routine and read by the
// test thread, so access goes through receivedMutex.
std::string received;
std::vector<int16_t> readResults;
int16_t receivedPort = -1;
// Read by the receive routines without the lock. That works because OpenSlave stores the handle
// before the test installs a receiver that could use it.
ChannelHandle current = -1;

// Makes exactly one ChannelRead per call and records its result even when it fails, so a test can
// count calls as well as characters. The count goes in as the buffer's capacity and comes back as
// the number of characters stored. The read happens before the mutex is taken, so a waiting test
// is not held up by it.
void KALTRY_CALL Receive(int16_t portIndex) {
    char buffer[700];
    int16_t count = static_cast<int16_t>(sizeof buffer);
    int16_t result = ChannelRead(current, buffer, &count);
    std::lock_guard<std::mutex> hold(receivedMutex);
    receivedPort = portIndex;
    readResults.push_back(result);
    received.append(buffer, static_cast<size_t>(count));
    receivedChanged.notify_all();
}

// Both limits are totals since SetUp, not amounts since the last wait, so characters that arrived
// before the call count too. WaitForReceived(0, 1) waits for a call that may bring no characters,
// as a read error does.
bool WaitForReceived(size_t characters, size_t calls = 0) {
    std::unique_lock<std::mutex> hold(receivedMutex);
    return receivedChanged.wait_for(hold, std::chrono::milliseconds(kBoundMs),
                                    [&] { return received.size() >= characters && readResults.size() >= calls; });
}

// Joins the logged messages, one per line, by asking for index 0, 1, 2 and so on until
// DeviceMessageAt reports no more. Tests search the result for a phrase or print it when an
// expectation fails.
std::string Messages() {
    std::string out;
    char text[kDeviceMessageBytes];
    for (int i = 0; DeviceMessageAt(i, text, sizeof text); ++i) out += std::string(text) + "\n";
    return out;
}

// Gives each test a fresh pseudo-terminal: the test plays the remote device on master_, and the
// channel under test opens the path in slave_. State shared with the receive routine is emptied
// first, so the totals start from zero.
class TtyChannel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterTtyChannelKind());
        SetDeviceMessageSink(nullptr, nullptr);
        ClearDeviceMessages();
        {
            std::lock_guard<std::mutex> hold(receivedMutex);
            received.clear();
            readResults.clear();
        }
        // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling
        // terminal, where a hang-up could send it a signal.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        // The slave side can't be opened until grantpt and unlockpt have both succeeded, in this
        // order.
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        // ptsname returns a pointer to storage that a later call may overwrite, so the name is
        // copied into a string at once.
        slave_ = ptsname(master_);
    }
    void TearDown() override {
        // The channels go first: closing the master under an open channel would hang up its line
        // and log a device error during cleanup. The check on master_ covers a SetUp that failed
        // early and the test that closes the master itself.
        CloseAllChannels();
        if (master_ >= 0) close(master_);
        SetDeviceMessageSink(&StderrDeviceMessageSink, nullptr);
    }
    // Opens the channel and publishes its handle in current for the receive routines. It returns a
    // value, so it can't use ASSERT macros; callers check the handle themselves, and -1 means the
    // open failed.
    ChannelHandle OpenSlave(uint16_t settings = 0x0006) {
        ChannelHandle handle = -1;
        EXPECT_EQ(ChannelOpen(slave_.c_str(), &handle, &settings), 0) << Messages();
        current = handle;
        return handle;
    }
    // Collects at least the wanted number of characters, since a frame may come through in pieces.
    // On a time-out or read error it returns what it has, so the caller's comparison fails instead
    // of hanging. The bound applies to each poll, and the result can be longer than asked because
    // a chunk is taken whole.
    std::string ReadMaster(size_t length) {
        std::string out;
        while (out.size() < length) {
            pollfd watched = {master_, POLLIN, 0};
            if (poll(&watched, 1, kBoundMs) <= 0) break;
            char chunk[256];
            ssize_t got = read(master_, chunk, sizeof chunk);
            if (got <= 0) break;
            out.append(chunk, static_cast<size_t>(got));
        }
        return out;
    }
    int master_ = -1;
    std::string slave_;
};

TEST_F(TtyChannel, CharactersReachTheReceiverAndFramesTheLine) {
    ChannelHandle handle = OpenSlave();
    ASSERT_GE(handle, 0);
    ASSERT_EQ(ChannelSetReceiver(handle, &Receive, 5, 1), 0);
    EXPECT_EQ(ChannelCheck(handle), 0);

    // A whole answer written at once arrives in one read (two at most, if
    // the reader woke while the pty was still passing it on), never
    // character by character.
    std::string answer =
        "\x02"
        "0101OK1234ABCD30\x03\x0D";
    ASSERT_EQ(write(master_, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    ASSERT_TRUE(WaitForReceived(answer.size()));
    {
        std::lock_guard<std::mutex> hold(receivedMutex);
        EXPECT_EQ(received, answer);
        EXPECT_EQ(receivedPort, 5);
        EXPECT_LE(readResults.size(), 2u);
        for (int16_t result : readResults) EXPECT_EQ(result, 0);
    }
    // Raw mode: CR and bytes above 0x7F pass unchanged, nothing is echoed.
    std::string frame =
        "\x02"
        "01010WRDD0100,0272\x03\x0D\xFF\x0A";
    // The trailing 0x0A tests output processing: with OPOST and ONLCR on, the line would carry CR
    // LF in its place and the frame would come out one character longer.
    EXPECT_EQ(ChannelWrite(handle, frame.data(), static_cast<int16_t>(frame.size())),
              static_cast<int16_t>(frame.size()));
    EXPECT_EQ(ReadMaster(frame.size()), frame);
    TtyCounters counters{};
    ASSERT_TRUE(TtyStatsOf(slave_.c_str(), &counters));
    // An exact match also shows that none of the outgoing frame came back as input.
    EXPECT_EQ(counters.bytesIn, static_cast<int64_t>(answer.size()));
    EXPECT_EQ(counters.bytesOut, static_cast<int64_t>(frame.size()));
    // Receive reads once per call, which is what makes these two equal. A routine that reads until
    // the buffer is empty, like ReceiveAll, would not fit this check.
    EXPECT_EQ(counters.reads, counters.notifications);
}

// A pseudo-terminal keeps the speed and the stop bits it is given; the
// kernel's pty driver forces 8 data bits without parity whatever is asked,
// so those two are seen only on a real serial port.
TEST_F(TtyChannel, TheSettingsWordSetsTheLine) {
    struct LineCase {
        uint16_t word;
        speed_t speed;
        bool twoStops;
        bool rtsCts;
    };
    // In these rows the lowest hex digit goes with the speed, 0x0100 with two stop bits and 0x0400
    // with RTS/CTS. For example 0x0148 has digit 8, so 115200, and 0x0100 set, so two stops.
    // 0x0096 gives the same visible line as 0x0006.
    const LineCase cases[] = {
        {0x0000, B9600, false, false},  {0x0006, B38400, false, false},  {0x0096, B38400, false, false},
        {0x0148, B115200, true, false}, {0x0101, B1200, true, false},    {0x0009, B300, false, false},
        {0x040D, B921600, false, true}, {0x02CB, B230400, false, false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.word);
        ChannelHandle handle = OpenSlave(c.word);
        ASSERT_GE(handle, 0);
        // Terminal settings belong to the device, not to a descriptor, so a second open of the
        // slave shows what the channel set.
        int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios line{};
        ASSERT_EQ(tcgetattr(fd, &line), 0);
        close(fd);
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        EXPECT_EQ(cfgetispeed(&line), c.speed);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.rtsCts);
        // ICANON would hold input back until a line end, ECHO would send it back to the station,
        // and ISIG would turn some control characters into signals.
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
        // ICRNL would change the CR that ends a frame into LF, and IXON would swallow the XON and
        // XOFF characters.
        EXPECT_EQ(line.c_iflag & (ICRNL | IXON), 0u);
        EXPECT_EQ(line.c_oflag & OPOST, 0u);
        // Closed in each round so that the next word is applied by a new open of the same device.
        CloseChannel(handle);
    }
}

TEST_F(TtyChannel, OpenFailuresGiveTheErrnoAndAMessageNamingTheDevice) {
    struct OpenCase {
        const char* name;
        uint16_t settings;
        int16_t status;
        const char* message;
    };
    // A named string because the table keeps a bare pointer into it; a temporary would be gone
    // before the loop reads it.
    std::string badSettings = "'" + slave_ + "': the line settings 0x000e";
    // The status numbers are Linux errno values: 2 is ENOENT, 25 ENOTTY, 22 EINVAL and 95
    // EOPNOTSUPP. The last three words keep the valid speed digit 6, so the refusal comes from the
    // RS-485 request and not from the speed.
    const OpenCase cases[] = {
        {"/dev/kaltry-no-such-tty", 0, 2, "'/dev/kaltry-no-such-tty': cannot open: No such file or directory"},
        {"/dev/null", 0, 25, "'/dev/null': cannot open: not a serial device or terminal"},
        {slave_.c_str(), 0x000E, 22, badSettings.c_str()},
        // A pseudo-terminal has neither an RS-485 mode nor an RTS line.
        {slave_.c_str(), 0x0806, 95, "neither mode works here"},
        {slave_.c_str(), 0x1006, 95, "no RS-485 mode of its own (Inappropriate ioctl"},
        {slave_.c_str(), 0x1806, 95, "cannot drive the device's RTS line"},
    };
    for (const OpenCase& c : cases) {
        // Emptied for each case, so that a message left by the previous one can't satisfy the
        // search.
        ClearDeviceMessages();
        ChannelHandle handle = -1;
        uint16_t settings = c.settings;
        EXPECT_EQ(ChannelOpen(c.name, &handle, &settings), c.status) << c.name;
        EXPECT_NE(Messages().find(c.message), std::string::npos) << Messages();
        // A failed open must leave no channel behind under that name.
        EXPECT_EQ(FindChannel(c.name), -1);
    }
}

// A 2-wire bus gives our frame back before the answer: the receiver gets
// the answer alone, and the log says once that the line echoes.
TEST_F(TtyChannel, TheEchoOfOurOwnFrameIsDropped) {
    ChannelHandle handle = OpenSlave();
    ASSERT_GE(handle, 0);
    ASSERT_EQ(ChannelSetReceiver(handle, &Receive, 0, 1), 0);
    // The literal is split after \x02 because a hex escape takes in all the hex digits that follow
    // it; written together, the digits of the station number would become part of the escape.
    std::string frame =
        "\x02"
        "01010WRDD0100,0272\x03\x0D";
    std::string answer =
        "\x02"
        "0101OK1234ABCD30\x03\x0D";
    // The second round shows that echo dropping starts afresh with each frame written, and it
    // gives the log a chance to repeat itself.
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(ChannelWrite(handle, frame.data(), static_cast<int16_t>(frame.size())),
                  static_cast<int16_t>(frame.size()));
        ASSERT_EQ(ReadMaster(frame.size()), frame);
        // The echo comes back in two writes: 7 characters of the 21-character frame, then the
        // other 14 joined to the 19-character answer. Dropping must therefore carry on across
        // reads and stop exactly where the answer begins.
        std::string back = frame.substr(0, 7);
        ASSERT_EQ(write(master_, back.data(), back.size()), static_cast<ssize_t>(back.size()));
        back = frame.substr(7) + answer;
        ASSERT_EQ(write(master_, back.data(), back.size()), static_cast<ssize_t>(back.size()));
        // The received text is not cleared between rounds, so the wait is for 19 characters in the
        // first and 38 in the second.
        ASSERT_TRUE(WaitForReceived(answer.size() * static_cast<size_t>(round)));
    }
    {
        std::lock_guard<std::mutex> hold(receivedMutex);
        EXPECT_EQ(received, answer + answer);
    }
    TtyCounters counters{};
    ASSERT_TRUE(TtyStatsOf(slave_.c_str(), &counters));
    // Whole frames are counted, not pieces: two rounds give 2 although each echo was written in
    // two parts.
    EXPECT_EQ(counters.echoesDropped, 2);
    EXPECT_EQ(counters.lowLatency, LowLatency::kUnsupported);
    std::string messages = Messages();
    size_t first = messages.find("gives our own frames back");
    EXPECT_NE(first, std::string::npos) << messages;
    // Searching on from just past the first match finds a second message if one was logged for the
    // second echo.
    EXPECT_EQ(messages.find("gives our own frames back", first + 1), std::string::npos) << messages;
}

TEST_F(TtyChannel, AHungUpDeviceGivesOneReadErrorThenShortWrites) {
    ChannelHandle handle = OpenSlave();
    ASSERT_GE(handle, 0);
    ASSERT_EQ(ChannelSetReceiver(handle, &Receive, 0, 1), 0);
    close(master_);
    // Marks the descriptor as closed, so TearDown doesn't close the same number again after it may
    // have been reused.
    master_ = -1;
    // A hang-up brings no characters, so the wait is for one call of the receive routine.
    ASSERT_TRUE(WaitForReceived(0, 1));
    {
        std::lock_guard<std::mutex> hold(receivedMutex);
        EXPECT_EQ(readResults, std::vector<int16_t>{kTtyReadFailed});
    }
    EXPECT_NE(Messages().find("'" + slave_ + "': the device hung up"), std::string::npos) << Messages();
    EXPECT_EQ(ChannelCheck(handle), 1);
    char buffer[8];
    int16_t count = sizeof buffer;
    EXPECT_EQ(ChannelRead(handle, buffer, &count), 0);  // the error is reported once
    EXPECT_EQ(count, 0);
    // Writing to the failed line returns 0 characters written rather than an error code; the
    // reason is found in the messages.
    EXPECT_EQ(ChannelWrite(handle,
                           "\x02"
                           "ABC",
                           4),
              0);
    EXPECT_NE(Messages().find("nothing written: the device failed earlier"), std::string::npos) << Messages();
    // Closing joins the reader, which has ended; nothing hangs.
    CloseChannel(handle);
    EXPECT_EQ(FindChannel(slave_.c_str()), -1);
}

// Printable characters with a period prime to the ring's size, so a
// character in the wrong place shows.
std::string Pattern(size_t length) {
    std::string text(length, ' ');
    // The characters run from '!' to 'y' and start over at index 89. Text shifted or repeated by
    // any distance that is not a multiple of 89 therefore differs from the original.
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('!' + i % 89);
    return text;
}

// Reads until the buffer is empty or a read fails, since one call may stand for more than 700
// characters. The lock is taken anew for each piece and is free during the next read. Results are
// not recorded in readResults, so tests using this routine can wait for characters only.
void KALTRY_CALL ReceiveAll(int16_t) {
    char buffer[700];
    for (;;) {
        int16_t count = static_cast<int16_t>(sizeof buffer);
        if (ChannelRead(current, buffer, &count) != 0 || count == 0) return;
        std::lock_guard<std::mutex> hold(receivedMutex);
        received.append(buffer, static_cast<size_t>(count));
        receivedChanged.notify_all();
    }
}

// Polls the line's counters, for tests without a receive routine to signal the condition variable.
// bytesIn includes characters that were later dropped for lack of room, so it can reach the full
// amount sent even when the buffer could not hold it.
bool WaitForBytesIn(const std::string& name, int64_t bytes) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (std::chrono::steady_clock::now() < deadline) {
        TtyCounters counters{};
        if (TtyStatsOf(name.c_str(), &counters) && counters.bytesIn >= bytes) return true;
        std::this_thread::yield();
    }
    return false;
}

// Many times the inbound buffer's size passes through it: every character
// arrives once, in order, across each wrap of the ring.
TEST_F(TtyChannel, CharactersKeepTheirOrderAcrossTheEndOfTheInboundBuffer) {
    ChannelHandle handle = OpenSlave();
    ASSERT_GE(handle, 0);
    ASSERT_EQ(ChannelSetReceiver(handle, &ReceiveAll, 0, 1), 0);
    // The extra 123 characters keep the total from being a whole number of buffer lengths, so the
    // text ends partway through the ring.
    const std::string sent = Pattern(3 * kTtyInboundBytes + 123);
    for (size_t at = 0; at < sent.size(); at += 1000) {
        // The last piece is whatever remains, which may be less than 1000 characters.
        size_t piece = std::min<size_t>(1000, sent.size() - at);
        ASSERT_EQ(write(master_, sent.data() + at, piece), static_cast<ssize_t>(piece));
    }
    ASSERT_TRUE(WaitForReceived(sent.size()));
    std::lock_guard<std::mutex> hold(receivedMutex);
    // Compared inside EXPECT_TRUE so that a failure prints the two lengths instead of the whole
    // text.
    EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size();
}

// With nobody reading, the buffer keeps the first characters that fit and
// counts the rest as dropped.
TEST_F(TtyChannel, AFullInboundBufferKeepsWhatFitsAndCountsTheRest) {
    ChannelHandle handle = OpenSlave();
    ASSERT_GE(handle, 0);
    const std::string sent = Pattern(kTtyInboundBytes + 1808);
    ASSERT_EQ(write(master_, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    // All input must be in before the first ChannelRead. Reading earlier would free room, and
    // fewer than 1808 characters would be dropped.
    ASSERT_TRUE(WaitForBytesIn(slave_, static_cast<int64_t>(sent.size())));
    TtyCounters counters{};
    ASSERT_TRUE(TtyStatsOf(slave_.c_str(), &counters));
    EXPECT_EQ(counters.dropped, 1808);
    std::string kept;
    char buffer[700];
    for (;;) {
        int16_t count = static_cast<int16_t>(sizeof buffer);
        ASSERT_EQ(ChannelRead(handle, buffer, &count), 0);
        if (count == 0) break;
        kept.append(buffer, static_cast<size_t>(count));
    }
    // The start of the text must survive: a full buffer refuses new characters and does not
    // overwrite old ones.
    EXPECT_TRUE(kept == sent.substr(0, kTtyInboundBytes)) << "kept " << kept.size();
}

TEST_F(TtyChannel, InstallingAReceiverDiscardsWhatCameBefore) {
    ChannelHandle handle = OpenSlave();
    ASSERT_GE(handle, 0);
    ASSERT_EQ(write(master_, "stale", 5), 5);
    // Wait until the reader has stored the stale characters.
    for (int i = 0; i < 100000000; ++i) {
        TtyCounters counters{};
        if (TtyStatsOf(slave_.c_str(), &counters) && counters.bytesIn == 5) break;
        std::this_thread::yield();
    }
    // Installed only after the wait above, because stale characters still on their way would
    // otherwise arrive after the discard and be delivered as new.
    ASSERT_EQ(ChannelSetReceiver(handle, &Receive, 0, 1), 0);
    ASSERT_EQ(write(master_, "fresh", 5), 5);
    ASSERT_TRUE(WaitForReceived(5));
    std::lock_guard<std::mutex> hold(receivedMutex);
    // "stale" has five characters too and would also end the wait, so the content has to be
    // compared, not just the length.
    EXPECT_EQ(received, "fresh");
}

// Several lines served by the one reader: each line's characters reach its
// own receive routine with its own port index; a line that hangs up stops
// only itself; a receive routine may close its own channel.
constexpr int kLines = 3;

// State of the three lines, with the port index given to the receiver as the array index. got,
// results and the two close fields are used under receivedMutex once receivers run; a line's
// handle is stored before its receiver is installed.
struct Lines {
    int masters[kLines] = {-1, -1, -1};
    std::string slaves[kLines];
    ChannelHandle handles[kLines] = {-1, -1, -1};
    std::string got[kLines];
    std::vector<int16_t> results[kLines];
    bool closeOnReceive = false;
    int closedFromReceiver = 0;
} lines;

void KALTRY_CALL ReceiveLine(int16_t portIndex) {
    ChannelHandle handle = lines.handles[portIndex];
    char buffer[700];
    int16_t count = static_cast<int16_t>(sizeof buffer);
    int16_t result = ChannelRead(handle, buffer, &count);
    std::lock_guard<std::mutex> hold(receivedMutex);
    lines.got[portIndex].append(buffer, static_cast<size_t>(count));
    lines.results[portIndex].push_back(result);
    // The close runs inside the channel's own receive routine, so it must not wait for that
    // routine to finish. A call without characters, such as a read error, does not trigger it.
    if (lines.closeOnReceive && count > 0) {
        CloseChannel(handle);
        // Counted after CloseChannel has returned, so a test that sees 1 knows the close came
        // through.
        ++lines.closedFromReceiver;
    }
    receivedChanged.notify_all();
}

class TtyLines : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterTtyChannelKind());
        SetDeviceMessageSink(nullptr, nullptr);
        ClearDeviceMessages();
        // Needs no lock: the previous test's TearDown closed all channels, so no receive routine
        // is running here.
        lines = Lines{};
        for (int i = 0; i < kLines; ++i) {
            lines.masters[i] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(lines.masters[i], 0);
            ASSERT_EQ(grantpt(lines.masters[i]), 0);
            ASSERT_EQ(unlockpt(lines.masters[i]), 0);
            lines.slaves[i] = ptsname(lines.masters[i]);
            uint16_t settings = 0x0008;
            ASSERT_EQ(ChannelOpen(lines.slaves[i].c_str(), &lines.handles[i], &settings), 0) << Messages();
            ASSERT_EQ(ChannelSetReceiver(lines.handles[i], &ReceiveLine, static_cast<int16_t>(i), 1), 0);
        }
    }
    void TearDown() override {
        CloseAllChannels();
        for (int master : lines.masters) {
            if (master >= 0) close(master);
        }
        SetDeviceMessageSink(&StderrDeviceMessageSink, nullptr);
    }
    // The condition is evaluated with receivedMutex held, so it may read the shared fields
    // directly but must not lock the mutex itself.
    static bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> hold(receivedMutex);
        return receivedChanged.wait_for(hold, std::chrono::milliseconds(kBoundMs), done);
    }
};

TEST_F(TtyLines, EachLineReachesItsOwnReceiverAndAHangUpStopsOnlyItsLine) {
    const std::string text[kLines] = {
        "\x02"
        "01OK1111\x03\r",
        "\x02"
        "02OK2222\x03\r",
        "\x02"
        "03OK3333\x03\r"};
    for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(write(lines.masters[i], text[i].data(), text[i].size()), static_cast<ssize_t>(text[i].size()));
    }
    ASSERT_TRUE(WaitFor([&] {
        for (int i = 0; i < kLines; ++i) {
            if (lines.got[i].size() < text[i].size()) return false;
        }
        return true;
    }));
    {
        std::lock_guard<std::mutex> hold(receivedMutex);
        for (int i = 0; i < kLines; ++i) EXPECT_EQ(lines.got[i], text[i]) << "line " << i;
    }

    // Line 1 hangs up: its receiver sees one read error; the others go on.
    close(lines.masters[1]);
    lines.masters[1] = -1;
    // Looks for the error value instead of counting calls, because the results already hold the
    // successful reads of the first answer.
    ASSERT_TRUE(WaitFor([&] {
        return std::find(lines.results[1].begin(), lines.results[1].end(), kTtyReadFailed) != lines.results[1].end();
    }));
    EXPECT_EQ(ChannelCheck(lines.handles[1]), 1);
    for (int i : {0, 2}) {
        EXPECT_EQ(ChannelCheck(lines.handles[i]), 0);
        ASSERT_EQ(write(lines.masters[i], "more", 4), 4);
    }
    ASSERT_TRUE(WaitFor(
        [&] { return lines.got[0].size() == text[0].size() + 4 && lines.got[2].size() == text[2].size() + 4; }));
    // Held to the end of the test body and released before TearDown closes the channels, so a
    // receive routine still waiting for it can finish.
    std::lock_guard<std::mutex> hold(receivedMutex);
    EXPECT_EQ(lines.got[0].substr(text[0].size()), "more");
    EXPECT_EQ(lines.got[2].substr(text[2].size()), "more");
    EXPECT_EQ(std::count(lines.results[1].begin(), lines.results[1].end(), kTtyReadFailed), 1);
}

TEST_F(TtyLines, AReceiveRoutineMayCloseItsOwnChannelAndTheOthersGoOn) {
    {
        std::lock_guard<std::mutex> hold(receivedMutex);
        lines.closeOnReceive = true;
    }
    ASSERT_EQ(write(lines.masters[0], "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return lines.closedFromReceiver == 1; }));
    EXPECT_EQ(FindChannel(lines.slaves[0].c_str()), -1);
    {
        std::lock_guard<std::mutex> hold(receivedMutex);
        // Cleared before the next write; otherwise the third line's receiver would close its
        // channel too.
        lines.closeOnReceive = false;
    }
    ASSERT_EQ(write(lines.masters[2], "yz", 2), 2);
    ASSERT_TRUE(WaitFor([&] { return lines.got[2] == "yz"; }));
    // A channel opened again on the first line is served as before.
    uint16_t settings = 0x0008;
    // The master was left open, so the slave's path is still valid. The new handle replaces the
    // closed one before the receiver is installed again.
    ASSERT_EQ(ChannelOpen(lines.slaves[0].c_str(), &lines.handles[0], &settings), 0) << Messages();
    ASSERT_EQ(ChannelSetReceiver(lines.handles[0], &ReceiveLine, 0, 1), 0);
    ASSERT_EQ(write(lines.masters[0], "again", 5), 5);
    // The text collected before the close is kept, so the expected value is the first "x" followed
    // by "again".
    ASSERT_TRUE(WaitFor([&] { return lines.got[0] == "xagain"; }));
}

// Threads of this process with that name.
int ThreadsNamed(const std::string& wanted) {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::FILE* comm = std::fopen((std::string("/proc/self/task/") + entry->d_name + "/comm").c_str(), "r");
        // A thread may end between being listed and being opened; it is then simply not counted.
        if (comm == nullptr) continue;
        char name[64] = "";
        if (std::fscanf(comm, "%63s", name) == 1 && wanted == name) ++count;
        std::fclose(comm);
    }
    closedir(tasks);
    return count;
}

TEST_F(TtyLines, OneReaderThreadServesEveryLineAndEndsWithTheLast) {
    EXPECT_EQ(ThreadsNamed("kaltry-tty"), 1);
    CloseChannel(lines.handles[0]);
    EXPECT_EQ(ThreadsNamed("kaltry-tty"), 1);
    CloseAllChannels();
    // Checked at once, without a wait, so closing the last channel has to see the reader thread
    // ended before it returns.
    EXPECT_EQ(ThreadsNamed("kaltry-tty"), 0);
}

}  // namespace
}  // namespace hostemu

#include "tool/station_probe.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "codec/encode.h"
#include "codec/frame_end.h"
#include "codec/frame_sum.h"
#include "codec/parse.h"
#include "hostemu/channels.h"

namespace kaltry::tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAnswerRoom = 1024;
// The longest information answer, in characters (a 40-character text and
// its frame), with room to spare: a line that goes on talking for longer
// is noise, not an answer.
constexpr int kLongestAnswerCharacters = 64;

// What the receive routine collects; one probe line at a time.
std::mutex mutex;
std::condition_variable arrived;
char received[kAnswerRoom];
int receivedLength = 0;
bool lineFailed = false;
Clock::time_point firstAt;
Clock::time_point lastAt;
ChannelHandle current = -1;

void KALTRY_CALL Receive(int16_t) {
    ChannelHandle channel = -1;
    {
        std::lock_guard<std::mutex> hold(mutex);
        channel = current;
    }
    char chunk[kAnswerRoom];
    int16_t count = static_cast<int16_t>(sizeof chunk);
    int16_t status = ChannelRead(channel, chunk, &count);
    std::lock_guard<std::mutex> hold(mutex);
    if (status != 0) lineFailed = true;
    if (count > 0 && receivedLength == 0) firstAt = Clock::now();
    if (count > 0) lastAt = Clock::now();
    int room = kAnswerRoom - 1 - receivedLength;
    int kept = count < room ? count : room;
    if (kept > 0) std::memcpy(received + receivedLength, chunk, static_cast<size_t>(kept));
    receivedLength += kept > 0 ? kept : 0;
    arrived.notify_all();
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The end (ETX index) of a complete answer in what came, or -1.
int32_t AnswerEnd(const char* text, int length) {
    FrameScan scan{0, 0};
    return ScanFrameEnd(text, length, scan);
}

// Reads a complete answer: STX, station, "01", marker, data, checksum.
void ReadAnswer(char* text, int32_t end, ProbeOutcome* outcome) {
    outcome->result = ProbeResult::kNoise;
    const char* stx = static_cast<const char*>(std::memchr(text, 0x02, static_cast<size_t>(end)));
    if (stx == nullptr || end - (stx - text) < 7) return;
    int32_t start = static_cast<int32_t>(stx - text);
    int high = HexValue(text[start + 1]);
    int low = HexValue(text[start + 2]);
    int sumHigh = HexValue(text[end - 2]);
    int sumLow = HexValue(text[end - 1]);
    if (high < 0 || low < 0 || sumHigh < 0 || sumLow < 0) return;
    uint32_t sum = FrameSum(text + start + 1, end - 2 - (start + 1)) & 0xFF;
    if (sum != static_cast<uint32_t>(sumHigh * 16 + sumLow)) return;
    text[end + 2 > kAnswerRoom - 1 ? kAnswerRoom - 1 : end + 2] = '\0';
    int32_t errorFlag = 1;
    char* info = LocateInfoText(text + start, &errorFlag);
    outcome->station = high * 16 + low;
    outcome->result = errorFlag == 0 ? ProbeResult::kAnswer : ProbeResult::kError;
    if (errorFlag == 0 && info != nullptr) outcome->text = info;
}

}  // namespace

int16_t OpenProbeLine(const std::string& device, uint16_t settings, uint32_t baud, int bitsPerCharacter,
                      ProbeLine* line) {
    ChannelHandle handle = -1;
    int16_t status = ChannelOpen(device.c_str(), &handle, &settings);
    if (status != 0) return status;
    {
        std::lock_guard<std::mutex> hold(mutex);
        current = handle;
        receivedLength = 0;
        lineFailed = false;
    }
    status = ChannelSetReceiver(handle, &Receive, 0, KALTRY_RECEIVER_MODE);
    if (status != 0) {
        hostemu::CloseChannel(handle);
        return status;
    }
    line->channel = handle;
    line->baud = baud;
    line->characterUs = static_cast<int>(1000000LL * bitsPerCharacter / (baud > 0 ? baud : 9600));
    return 0;
}

void CloseProbeLine(ProbeLine* line) {
    if (line->channel >= 0) {
        ChannelSetReceiver(line->channel, nullptr, 0, KALTRY_RECEIVER_MODE);
        hostemu::CloseChannel(line->channel);
    }
    line->channel = -1;
}

int NextProbeWait(int waitMs, int longestMs, int station, const ProbeOutcome& outcome, int* slowest) {
    if (outcome.result != ProbeResult::kAnswer && outcome.result != ProbeResult::kError) return waitMs;
    if (outcome.station != station) return waitMs * 2 < longestMs ? waitMs * 2 : longestMs;
    if (outcome.turnaroundMs <= *slowest) return waitMs;
    *slowest = outcome.turnaroundMs;
    int adapted = 3 * *slowest + 2;
    return adapted < kShortestProbeWaitMs ? kShortestProbeWaitMs : adapted > longestMs ? longestMs : adapted;
}

ProbeOutcome ProbeStation(ProbeLine& line, int station, int waitMs) {
    ProbeOutcome outcome{ProbeResult::kSilent, station, "", 0, 0};
    FrameWriter writer{};
    WriterReset(writer);
    if (EncodeInfoFrame(station, writer) != 0) {
        outcome.result = ProbeResult::kFailed;
        return outcome;
    }
    {
        std::lock_guard<std::mutex> hold(mutex);
        receivedLength = 0;
    }
    Clock::time_point sent = Clock::now();
    if (ChannelWrite(line.channel, writer.text, writer.length) != writer.length) {
        outcome.result = ProbeResult::kFailed;
        return outcome;
    }
    // The frame is on the line for its characters' time from now on, at
    // most (the write may return before the last character has left).
    Clock::time_point frameEnd = sent + std::chrono::microseconds(line.characterUs * writer.length);
    // Quiet for this long after a character: the answer is over.
    auto gap = std::chrono::microseconds(4 * line.characterUs) + std::chrono::milliseconds(waitMs);
    std::unique_lock<std::mutex> hold(mutex);
    Clock::time_point firstBound = frameEnd + std::chrono::milliseconds(waitMs);
    Clock::time_point hardBound = firstBound + std::chrono::microseconds(line.characterUs * kLongestAnswerCharacters) +
                                  std::chrono::milliseconds(waitMs);
    for (;;) {
        if (lineFailed) {
            outcome.result = ProbeResult::kFailed;
            return outcome;
        }
        if (receivedLength > 0 && AnswerEnd(received, receivedLength) >= 0) break;
        Clock::time_point bound = receivedLength == 0 ? firstBound : lastAt + gap;
        if (bound > hardBound) bound = hardBound;
        if (Clock::now() >= bound) break;
        arrived.wait_until(hold, bound);
    }
    outcome.characters = receivedLength;
    if (receivedLength == 0) return outcome;
    auto turnaround = std::chrono::duration_cast<std::chrono::milliseconds>(firstAt - frameEnd).count();
    outcome.turnaroundMs = turnaround > 0 ? static_cast<int>(turnaround) : 0;
    int32_t end = AnswerEnd(received, receivedLength);
    if (end < 0) {
        outcome.result = ProbeResult::kNoise;
        return outcome;
    }
    char copy[kAnswerRoom];
    std::memcpy(copy, received, static_cast<size_t>(receivedLength));
    copy[receivedLength] = '\0';
    ReadAnswer(copy, end, &outcome);
    return outcome;
}

}  // namespace kaltry::tool

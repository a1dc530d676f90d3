/*
 * Plays one controller station on a pseudo-terminal from a background thread. Start opens both
 * sides and a stop pipe, then launches Serve, which cuts frames out of the incoming bytes and
 * passes them to Answer; Answer checks a frame, records its command, reads or changes the
 * registers and replies through Send. The registers and the command list are shared with the
 * test's thread under the mutex, while the station and the descriptors are set before the thread
 * starts. Stop wakes the thread through the pipe, joins it and only then closes the descriptors.
 */
#include "tool/command/zero_based_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kaltry::command_test {
namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kCr = 0x0D;

// The low byte of the sum of all characters: "0101OK" adds up to 0x15C and gives 0x5C.
unsigned Sum(const std::string& text) {
    unsigned sum = 0;
    for (char c : text) sum += static_cast<unsigned char>(c);
    return sum & 0xFF;
}

// Gives -1 unless the whole text is a number: "12x" is refused at the x. The empty text needs its
// own test, since strtol would make it 0.
int Number(const std::string& text, int base) {
    if (text.empty()) return -1;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, base);
    return *end == '\0' ? static_cast<int>(value) : -1;
}

}  // namespace

// A std::thread destroyed while still joinable ends the program, so the destructor has to go
// through Stop.
ZeroBasedPeer::~ZeroBasedPeer() { Stop(); }

// On failure the descriptors opened so far stay in the members, where Stop or the destructor
// closes them.
bool ZeroBasedPeer::Start(int station, std::string* error) {
    station_ = station;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        *error = std::string("pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    path_ = ptsname(master_);
    // With no slave side open, Linux fails reads on the master with EIO; this descriptor prevents
    // that while no command is connected.
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave_ < 0 || tcgetattr(slave_, &raw) != 0) {
        *error = "cannot open " + path_;
        return false;
    }
    // Raw mode turns off echo, which would send the replies back to the peer, and the translation
    // of CR to NL, which would spoil the end of each frame.
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    if (pipe2(stop_, O_CLOEXEC) != 0) {
        *error = "pipe";
        return false;
    }
    // Started last, because Serve uses the descriptors without the lock.
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// Can be called again: after the first call the thread is no longer joinable and the descriptors
// are -1.
void ZeroBasedPeer::Stop() {
    if (thread_.joinable()) {
        char c = 1;
        // Serve waits in poll without a time-out, so this byte is what gets it to return before
        // the join.
        ssize_t ignored = write(stop_[1], &c, 1);
        (void)ignored;
        thread_.join();
    }
    for (int* fd : {&master_, &slave_, &stop_[0], &stop_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void ZeroBasedPeer::SetBit(int address, bool value) {
    std::lock_guard<std::mutex> hold(mutex_);
    // at() throws for an address outside the array; a negative one becomes a huge size_t and
    // throws too.
    bits_.at(static_cast<size_t>(address)) = value ? 1 : 0;
}

bool ZeroBasedPeer::Bit(int address) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return bits_.at(static_cast<size_t>(address)) != 0;
}

std::vector<std::string> ZeroBasedPeer::Commands() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return commands_;
}

void ZeroBasedPeer::Serve() {
    std::string pending;
    for (;;) {
        pollfd watched[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        char buffer[512];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;
        pending.append(buffer, static_cast<size_t>(n));
        // One read may bring several frames or only part of one, so this loop takes out complete
        // frames until none is left.
        for (;;) {
            size_t start = pending.find(kStx);
            if (start == std::string::npos) {
                pending.clear();
                break;
            }
            size_t end = pending.find(std::string(1, kEtx) + kCr, start);
            if (end == std::string::npos) {
                // Drops what came before the STX and keeps the partial frame for the next read to
                // complete.
                pending.erase(0, start);
                break;
            }
            Answer(pending.substr(start + 1, end - start - 1));  // between STX and ETX
            // The 2 covers the ETX and the CR.
            pending.erase(0, end + 2);
        }
    }
}

void ZeroBasedPeer::Send(const std::string& body) {
    char station[3];
    std::snprintf(station, sizeof station, "%02x", station_);
    std::string text = std::string(station) + "01" + body;
    char sum[3];
    std::snprintf(sum, sizeof sum, "%02X", Sum(text));
    std::string frame = std::string(1, kStx) + text + sum + kEtx + kCr;
    ssize_t ignored = write(master_, frame.data(), frame.size());
    (void)ignored;
}

// "01010BRDI0001,011" and its two checksum digits.
void ZeroBasedPeer::Answer(const std::string& frame) {
    // Station, "010", command and checksum are the least a frame can hold; from ten characters on,
    // the substr calls below stay in range.
    if (frame.size() < 2 + 3 + 3 + 2) return;
    std::string text = frame.substr(0, frame.size() - 2);
    // A wrong sum gets no reply at all. Digits that are not hexadecimal give -1, which no sum
    // equals.
    if (Number(frame.substr(frame.size() - 2), 16) != static_cast<int>(Sum(text))) return;
    if (Number(text.substr(0, 2), 16) != station_ || text.substr(2, 3) != "010") return;
    std::string command = text.substr(5, 3);
    std::string rest = text.substr(8);  // letter, address, ",", count, [",", data]
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The comma after the address is at index 5, so a search from 6 finds the one after the
        // count and cuts off the data: "I0001,003,101" is recorded as "I0001,003".
        commands_.push_back(command + " " + rest.substr(0, rest.find(',', 6)));
    }
    if (rest.size() < 7) return Send("ER01");
    int address = Number(rest.substr(1, 4), 10);
    size_t comma = rest.find(',', 6);
    int count = Number(rest.substr(6, comma == std::string::npos ? std::string::npos : comma - 6), 10);
    std::string data = comma == std::string::npos ? "" : rest.substr(comma + 1);
    // D9999 with count 1 reaches exactly 10000 and is accepted; count 2 gives 10001 and ER02.
    if (address < 0 || count < 1 || address + count > kRegisters) return Send("ER02");
    std::string answer = "OK";
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (command == "BRD" && rest[0] == 'I') {
            for (int i = 0; i < count; ++i) answer += bits_[static_cast<size_t>(address + i)] ? '1' : '0';
        } else if (command == "BWR" && rest[0] == 'I' && static_cast<int>(data.size()) == count) {
            // Reached only when there is one character per bit; any other length falls through to
            // ER03 and changes nothing.
            for (int i = 0; i < count; ++i)
                bits_[static_cast<size_t>(address + i)] = data[static_cast<size_t>(i)] == '1';
        } else if (command == "WRD" && rest[0] == 'D') {
            for (int i = 0; i < count; ++i) {
                char word[5];
                // Four digits and the terminating zero fill the five bytes.
                std::snprintf(word, sizeof word, "%04X", words_[static_cast<size_t>(address + i)]);
                answer += word;
            }
        } else if (command == "WWR" && rest[0] == 'D' && static_cast<int>(data.size()) == 4 * count) {
            for (int i = 0; i < count; ++i) {
                words_[static_cast<size_t>(address + i)] =
                    static_cast<uint16_t>(Number(data.substr(static_cast<size_t>(4 * i), 4), 16));
            }
        } else {
            answer = "ER03";
        }
    }
    Send(answer);
}

}  // namespace kaltry::command_test

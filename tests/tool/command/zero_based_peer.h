// A controller written for these tests alone, sharing no code with the
// simulator or the driver: one station on a pseudo-terminal that numbers
// its bits from 0 and its words from 0, answers BRD, BWR, WRD and WWR
// (with a checksum it computes itself), and keeps what it was told.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kaltry::command_test {

class ZeroBasedPeer {
public:
    static constexpr int kRegisters = 10000;

    ZeroBasedPeer() = default;
    ~ZeroBasedPeer();
    ZeroBasedPeer(const ZeroBasedPeer&) = delete;
    ZeroBasedPeer& operator=(const ZeroBasedPeer&) = delete;

    bool Start(int station, std::string* error);
    void Stop();
    // The slave side of the pseudo-terminal, for --port.
    const std::string& Path() const { return path_; }

    void SetBit(int address, bool value);
    bool Bit(int address) const;
    // The commands it answered, as "BRD I0001,011".
    std::vector<std::string> Commands() const;

private:
    void Serve();
    void Answer(const std::string& frame);
    void Send(const std::string& body);

    int station_ = 1;
    int master_ = -1;
    int slave_ = -1;  // kept open: the line stays up between commands
    int stop_[2] = {-1, -1};
    std::string path_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::array<uint8_t, kRegisters> bits_{};
    std::array<uint16_t, kRegisters> words_{};
    std::vector<std::string> commands_;
};

}  // namespace kaltry::command_test

/*
 * Gives the line tests a running driver session, helpers that take a request from submission to
 * its result, and a log of traced frames. SetUp starts the session and points its trace handler at
 * the log; Open then hooks a port, and Register probes a station on it to get the unit that
 * requests need, an order StartStation follows. Word reads and writes go through Run, which waits
 * for completion. The log has its own mutex, so frames can be recorded while a test queries or
 * waits.
 */
#include "e2e/line_fixture.h"

#include <chrono>
#include <cstdlib>

#include "hostemu/posix/tty_channel.h"

namespace kaltry::e2e {

int TimeoutMs() {
    const char* text = std::getenv("KALTRY_E2E_TIMEOUT_MS");
    // Unset, non-numeric, zero and negative settings end up as the default, since atoi gives 0 for
    // text that does not start with a number.
    int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : kDefaultTimeoutMs;
}

std::vector<std::string> LineArguments(const std::string& stations, const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {"--baud", std::to_string(kBaud), "--turnaround", "1", "--stations", stations};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

void TraceLog::Record(const tool::TraceEvent& event) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Built from pointer and length, so zero bytes inside a frame are kept; a negative length
        // is stored as an empty frame.
        frames_.push_back(
            TracedFrame{event.port, event.label,
                        std::string(event.bytes, static_cast<size_t>(event.length > 0 ? event.length : 0))});
        changed_.notify_all();
    }
}

std::vector<TracedFrame> TraceLog::Of(int16_t port) const {
    std::lock_guard<std::mutex> hold(mutex_);
    // Hands out copies, so callers can walk the result without the lock while further frames are
    // recorded.
    std::vector<TracedFrame> out;
    for (const TracedFrame& frame : frames_) {
        if (frame.port == port) out.push_back(frame);
    }
    return out;
}

std::vector<std::string> TraceLog::SentCommands(int16_t port) const {
    std::vector<std::string> commands;
    for (const TracedFrame& frame : Of(port)) {
        // The command sits at offsets 6 to 8, hence the minimum of 9 bytes: on a shorter frame
        // substr would give a cut command, or throw below 6.
        if ((frame.label == "Transmit" || frame.label == "ReTransmit") && frame.bytes.size() >= 9) {
            commands.push_back(frame.bytes.substr(6, 3));
        }
    }
    return commands;
}

int TraceLog::Count(int16_t port, const std::string& label) const {
    int count = 0;
    for (const TracedFrame& frame : Of(port)) count += frame.label == label ? 1 : 0;
    return count;
}

bool TraceLog::WaitFor(int16_t port, const std::string& label, int count, int timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate runs with the mutex held and so scans frames_ itself; Count would lock the
    // same non-recursive mutex again. Frames recorded before the call count too, back to the last
    // Clear.
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        int seen = 0;
        for (const TracedFrame& frame : frames_) seen += frame.port == port && frame.label == label ? 1 : 0;
        return seen >= count;
    });
}

void TraceLog::Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.clear();
}

void LineTest::SetUp() {
    // The messages live outside the fixture, so those of an earlier test would otherwise show up
    // in DeviceMessages.
    hostemu::ClearDeviceMessages();
    tool::SessionConfig config;
    config.libraryPath = KALTRY_LIBRARY_PATH;
    config.responseTimeoutMs = TimeoutMs();
    config.messagesToStderr = false;
    std::string error;
    ASSERT_TRUE(session_.Start(config, &error)) << error;
    session_.SetTraceHandler([this](const tool::TraceEvent& event) { trace_.Record(event); });
}

// trace_ is declared after session_ and is destroyed first, so the session is stopped here, while
// the log its handler writes to still exists.
void LineTest::TearDown() { session_.Stop(); }

int16_t LineTest::Open(const std::string& device, int16_t units) {
    int16_t port = -1;
    int32_t status = session_.OpenPort(device, kSettings38400, units, &port);
    if (status != 0) {
        // ADD_FAILURE does not end the test, so callers have to check for -1 themselves.
        ADD_FAILURE() << "opening " << device << " gave status " << status;
        return -1;
    }
    session_.HookTrace(port, 0);
    return port;
}

int16_t LineTest::Register(int16_t port, int station) {
    int16_t unit = -1;
    int32_t status = session_.RegisterUnit(port, station, &unit);
    if (status != 0 || unit < 0) {
        ADD_FAILURE() << "station " << station << " on port " << port << ": probe status " << status;
        return -1;
    }
    return unit;
}

bool LineTest::StartStation(SimProcess& sim, const std::vector<std::string>& options, int16_t* port, int16_t* unit) {
    std::string error;
    if (!sim.Start(1, LineArguments("1", options), 10000, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    *port = Open(sim.Path());
    if (*port < 0) return false;
    *unit = Register(*port, 1);
    return *unit >= 0;
}

bool LineTest::Run(const std::vector<Operation*>& operations, bool together) {
    if (together) {
        session_.SubmitTogether(operations);
    } else {
        for (Operation* operation : operations) session_.Submit(operation);
    }
    // The bound grows with the list: six requests get six times the bound of one.
    bool done = session_.WaitAll(operations, WaitBound() * static_cast<int>(operations.size()));
    if (!done) ADD_FAILURE() << "the driver did not complete every request in time";
    return done;
}

std::vector<uint16_t> LineTest::ReadWords(int16_t port, int16_t unit, int32_t address, int count, int32_t* status) {
    Operation* read = session_.NewReadWords(port, unit, address, count);
    *status = -1;
    // A read that does not complete in time returns no values and leaves the status at -1; it is
    // not released, as it may still be in flight.
    if (!Run(read)) return {};
    *status = read->final.status;
    // Status and values are copied out before Release, after which the operation must not be
    // touched.
    std::vector<uint16_t> values = Session::Words(*read);
    session_.Release(read);
    return values;
}

int32_t LineTest::WriteWords(int16_t port, int16_t unit, int32_t address, const std::vector<uint16_t>& values) {
    Operation* write = session_.NewWriteWords(port, unit, address, values);
    if (!Run(write)) return -1;
    int32_t status = write->final.status;
    session_.Release(write);
    return status;
}

std::vector<std::string> LineTest::DeviceMessages() const {
    std::vector<std::string> messages;
    char text[hostemu::kDeviceMessageBytes];
    for (int i = 0; hostemu::DeviceMessageAt(i, text, sizeof text); ++i) messages.push_back(text);
    return messages;
}

// Station 10, address 41 gives 41 + 2560 = 2601 (0x0A29); larger sums wrap to 16 bits.
uint16_t PatternWord(int station, int address) { return static_cast<uint16_t>(address + 0x100 * station); }

uint8_t PatternBit(int address) { return address % 3 == 0 ? 1 : 0; }

}  // namespace kaltry::e2e

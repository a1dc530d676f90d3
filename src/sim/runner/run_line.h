// The runner's parts: the portable one (run.cpp) and what each system's
// part provides to it (posix_run.cpp, win32_run.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/line.h"
#include "sim/runner/run.h"
#include "sim/sim_time.h"

namespace kaltry::sim {

// A line's open device as the system has it (a descriptor, a handle);
// each system's part defines it, and closes it in ClosePort.
struct LinePort;
void ClosePort(LinePort* port);
struct PortCloser {
    void operator()(LinePort* port) const { ClosePort(port); }
};

struct RunLine {
    int index = 0;
    std::unique_ptr<LinePort, PortCloser> port;
    std::string path;
    std::string link;  // created by us; removed at the end
    std::unique_ptr<Line> core;
    int64_t lost = 0;  // characters the other side did not take in time
    const RunOptions* options = nullptr;
    std::FILE* answerTimes = nullptr;  // shared by the lines; owned by RunSimulator

    ~RunLine() {
        if (!link.empty()) std::remove(link.c_str());
    }
};
using RunLines = std::vector<std::unique_ptr<RunLine>>;

// The portable part, for the systems' parts.
void Say(const RunOptions& options, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One line on the answer-times file per answer end (CR) in the characters
// just written, with the time taken just before the write that put the
// answer's last character on the line.
void NoteAnswerEnds(const RunLine& line, Micros at, const char* written, int length);
// The characters each line lost, and what its core counted, when verbose.
void Summarise(const RunOptions& options, const RunLines& lines);

// Each system's part.
Micros MonotonicMicros();
// False, with what to give instead in *message, when `options` ask for no
// line this system can run.
bool CheckLines(const RunOptions& options, std::string* message);
// SIGINT and SIGTERM, or the console's Ctrl-C, Ctrl-Break and closing, end
// the run while one of these is installed.
class StopHandlers {
public:
    StopHandlers() = default;
    StopHandlers(const StopHandlers&) = delete;
    StopHandlers& operator=(const StopHandlers&) = delete;
    bool Install(std::string* error);
    ~StopHandlers();

private:
    bool active_ = false;
};
// What follows "cannot write the answer times to PATH" when the file does
// not open: the cause, as this system says it.
std::string FileOpenCause();
// Opens line->index's device (its port, path and link).
bool OpenPort(const RunOptions& options, RunLine* line, std::string* error);
// Serves the lines until stopped: an exit code.
int Serve(const RunOptions& options, RunLines& lines, Micros origin);

}  // namespace kaltry::sim

// The real-time runner on Windows: the simulator core on COM ports. One
// thread serves every line: it reads what each port holds without waiting,
// feeds it to the line's core with the arrival time, writes the characters
// the core says are due, and sleeps a millisecond when nothing moved.
// Ctrl-C, Ctrl-Break and the console closing end the run through a console
// control handler. Windows has no pseudo-terminals: every line is a device.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "sim/runner/run.h"
#include "sim/runner/trace_text.h"
#include "sim/runner/tty.h"

namespace kaltry::sim {

namespace {

std::atomic<bool> gStop{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        gStop = true;
        return TRUE;
    }
    return FALSE;
}

// The console handler for the length of a run.
struct ConsoleGuard {
    bool active = false;
    bool Install() {
        gStop = false;
        active = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
        return active;
    }
    ~ConsoleGuard() {
        if (active) SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    }
};

struct RunLine {
    int index = 0;
    HANDLE port = INVALID_HANDLE_VALUE;
    std::string path;
    std::unique_ptr<Line> core;
    int64_t lost = 0;
    const RunOptions* options = nullptr;
    std::FILE* answerTimes = nullptr;

    ~RunLine() {
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    }
};

Micros MonotonicMicros() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<Micros>(now.QuadPart / frequency.QuadPart * 1000000 +
                               now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

std::string WindowsError(DWORD code) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    std::string result = text;
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
        result.pop_back();
    }
    return result + " (Windows error " + std::to_string(code) + ")";
}

void Say(const RunOptions& options, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Say(const RunOptions& options, const char* format, ...) {
    if (options.log == nullptr) return;
    std::fputs("kaltry-sim: ", options.log);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(options.log, format, arguments);
    va_end(arguments);
    std::fputc('\n', options.log);
    std::fflush(options.log);
}

void LogExchange(void* context, const Exchange& exchange) {
    const RunLine& line = *static_cast<const RunLine*>(context);
    if (line.options->log == nullptr) return;
    std::fprintf(line.options->log, "%s\n", DescribeExchange(line.index, exchange).c_str());
    std::fflush(line.options->log);
}

// "COM12" and "com3" are opened as "\\.\COM12", the form every port number
// takes; other names are passed as they are.
std::string DevicePath(const std::string& name) {
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm') && std::isdigit(static_cast<unsigned char>(name[3]))) {
        return "\\\\.\\" + name;
    }
    return name;
}

// The port at `baud`, 8 data bits, no parity, one stop bit, no flow
// control; reads return at once with what the port holds.
bool OpenComPort(const std::string& name, uint32_t baud, HANDLE* port, std::string* error) {
    HANDLE handle =
        CreateFileA(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = "cannot open " + name + ": " + WindowsError(GetLastError());
        return false;
    }
    DCB settings{};
    settings.DCBlength = sizeof settings;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;  // with both totals 0: return at once
    timeouts.WriteTotalTimeoutConstant = 1000;
    bool ok = GetCommState(handle, &settings) != 0;
    if (ok) {
        settings.BaudRate = baud;
        settings.ByteSize = 8;
        settings.Parity = NOPARITY;
        settings.StopBits = ONESTOPBIT;
        settings.fBinary = TRUE;
        settings.fParity = FALSE;
        settings.fOutxCtsFlow = FALSE;
        settings.fOutxDsrFlow = FALSE;
        settings.fDtrControl = DTR_CONTROL_ENABLE;
        settings.fRtsControl = RTS_CONTROL_ENABLE;
        settings.fOutX = FALSE;
        settings.fInX = FALSE;
        ok = SetCommState(handle, &settings) != 0 && SetCommTimeouts(handle, &timeouts) != 0;
    }
    if (!ok) {
        *error = "cannot set up " + name + ": " + WindowsError(GetLastError());
        CloseHandle(handle);
        return false;
    }
    *port = handle;
    return true;
}

bool OpenLines(const RunOptions& options, Micros origin, std::FILE* answerTimes,
               std::vector<std::unique_ptr<RunLine>>* lines, std::string* error) {
    for (size_t i = 0; i < options.devices.size(); ++i) {
        auto line = std::make_unique<RunLine>();
        line->index = static_cast<int>(i);
        line->options = &options;
        line->answerTimes = answerTimes;
        line->path = options.devices[i];
        if (!OpenComPort(line->path, options.line.baud, &line->port, error)) return false;
        line->core = std::make_unique<Line>();
        InitLine(*line->core, options.line, MonotonicMicros() - origin);
        if (options.verbose) SetObserver(*line->core, LogExchange, line.get());
        lines->push_back(std::move(line));
    }
    return true;
}

// Writes every character due by `now`; true when some were written.
bool WriteDue(RunLine& line, Micros now, bool* moved, std::string* error) {
    char buffer[4096];
    for (;;) {
        const int due = Poll(*line.core, now, buffer, sizeof buffer);
        if (due == 0) return true;
        DWORD written = 0;
        const Micros writing = MonotonicMicros();
        if (WriteFile(line.port, buffer, static_cast<DWORD>(due), &written, nullptr) == 0) {
            *error = "cannot write to " + line.path + ": " + WindowsError(GetLastError());
            return false;
        }
        if (line.answerTimes != nullptr) {
            for (DWORD i = 0; i < written; ++i) {
                if (buffer[i] == '\r')
                    std::fprintf(line.answerTimes, "%d %lld\n", line.index, static_cast<long long>(writing));
            }
        }
        if (static_cast<int>(written) < due) line.lost += due - static_cast<int>(written);
        *moved = true;
    }
}

bool ReadInput(RunLine& line, Micros now, bool* moved, std::string* error) {
    char buffer[4096];
    for (;;) {
        DWORD count = 0;
        if (ReadFile(line.port, buffer, sizeof buffer, &count, nullptr) == 0) {
            *error = "cannot read from " + line.path + ": " + WindowsError(GetLastError());
            return false;
        }
        if (count == 0) return true;
        Feed(*line.core, buffer, static_cast<int>(count), now);
        *moved = true;
    }
}

void Announce(const RunOptions& options, const std::vector<std::unique_ptr<RunLine>>& lines) {
    std::vector<std::string> paths;
    for (const auto& line : lines) {
        std::string stations;
        for (int station : options.line.stations) stations += (stations.empty() ? "" : ",") + std::to_string(station);
        Say(options, "line %d on %s: stations %s, %u baud, turnaround %.3f ms", line->index, line->path.c_str(),
            stations.c_str(), options.line.baud, static_cast<double>(options.line.turnaround) / 1000.0);
        paths.push_back(line->path);
    }
    for (const FaultRule& rule : options.line.faults) Say(options, "fault %s", DescribeFault(rule).c_str());
    if (options.pathsOut != nullptr) {
        for (const std::string& path : paths) std::fprintf(options.pathsOut, "%s\n", path.c_str());
        std::fflush(options.pathsOut);
    }
    if (options.onReady != nullptr) options.onReady(options.readyContext, paths);
}

int Serve(const RunOptions& options, std::vector<std::unique_ptr<RunLine>>& lines, Micros origin) {
    std::string error;
    while (!gStop) {
        bool moved = false;
        for (auto& line : lines) {
            if (!ReadInput(*line, MonotonicMicros() - origin, &moved, &error) ||
                !WriteDue(*line, MonotonicMicros() - origin, &moved, &error)) {
                Say(options, "%s", error.c_str());
                return kExitSystem;
            }
        }
        if (!moved) Sleep(1);
    }
    return kExitStopped;
}

}  // namespace

// Any speed above 0 can be asked of a COM port; the driver of the port
// refuses the ones it lacks when the port is set up.
bool IsStandardBaud(uint32_t baud) { return baud > 0; }

int RunSimulator(const RunOptions& options) {
    if (options.ptyCount > 0 || !options.links.empty()) {
        Say(options, "Windows has no pseudo-terminals: give the COM port of each line with --device COMn");
        return kExitUsage;
    }
    if (options.devices.empty()) {
        Say(options, "nothing to run: give --device COMn");
        return kExitUsage;
    }
    ConsoleGuard console;
    if (options.handleSignals && !console.Install()) {
        Say(options, "cannot install the console control handler: %s", WindowsError(GetLastError()).c_str());
        return kExitSystem;
    }
    const Micros origin = MonotonicMicros();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> answerTimes(nullptr, &std::fclose);
    if (!options.answerTimesPath.empty()) {
        answerTimes.reset(std::fopen(options.answerTimesPath.c_str(), "w"));
        if (!answerTimes) {
            Say(options, "cannot write the answer times to %s", options.answerTimesPath.c_str());
            return kExitSystem;
        }
    }
    std::vector<std::unique_ptr<RunLine>> lines;
    std::string error;
    if (!OpenLines(options, origin, answerTimes.get(), &lines, &error)) {
        Say(options, "%s", error.c_str());
        return kExitSystem;
    }
    Announce(options, lines);
    return Serve(options, lines, origin);
}

}  // namespace kaltry::sim

// The real-time runner on Windows: the simulator core on COM ports. One
// thread serves every line: it reads what each port holds without waiting,
// feeds it to the line's core with the arrival time, writes the characters
// the core says are due, and sleeps a millisecond when nothing moved.
// Ctrl-C, Ctrl-Break and the console closing end the run through a console
// control handler. Windows has no pseudo-terminals: every line is a device.
#include <windows.h>

#include <atomic>
#include <cctype>
#include <string>

#include "sim/runner/run.h"
#include "sim/runner/run_line.h"
#include "sim/runner/tty.h"

namespace kaltry::sim {

struct LinePort {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

void ClosePort(LinePort* port) {
    if (port->handle != INVALID_HANDLE_VALUE) CloseHandle(port->handle);
    delete port;
}

namespace {

std::atomic<bool> gStop{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        gStop = true;
        return TRUE;
    }
    return FALSE;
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

// Writes every character due by `now`; true when some were written.
bool WriteDue(RunLine& line, Micros now, bool* moved, std::string* error) {
    char buffer[4096];
    for (;;) {
        const int due = Poll(*line.core, now, buffer, sizeof buffer);
        if (due == 0) return true;
        DWORD written = 0;
        const Micros writing = MonotonicMicros();
        if (WriteFile(line.port->handle, buffer, static_cast<DWORD>(due), &written, nullptr) == 0) {
            *error = "cannot write to " + line.path + ": " + WindowsError(GetLastError());
            return false;
        }
        if (line.answerTimes != nullptr) NoteAnswerEnds(line, writing, buffer, static_cast<int>(written));
        if (static_cast<int>(written) < due) line.lost += due - static_cast<int>(written);
        *moved = true;
    }
}

bool ReadInput(RunLine& line, Micros now, bool* moved, std::string* error) {
    char buffer[4096];
    for (;;) {
        DWORD count = 0;
        if (ReadFile(line.port->handle, buffer, sizeof buffer, &count, nullptr) == 0) {
            *error = "cannot read from " + line.path + ": " + WindowsError(GetLastError());
            return false;
        }
        if (count == 0) return true;
        Feed(*line.core, buffer, static_cast<int>(count), now);
        *moved = true;
    }
}

}  // namespace

// Any speed above 0 can be asked of a COM port; the driver of the port
// refuses the ones it lacks when the port is set up.
bool IsStandardBaud(uint32_t baud) { return baud > 0; }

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

bool CheckLines(const RunOptions& options, std::string* message) {
    if (options.ptyCount > 0 || !options.links.empty()) {
        *message = "Windows has no pseudo-terminals: give the COM port of each line with --device COMn";
        return false;
    }
    if (!options.tap.empty() || !options.tapCommands.empty() || !options.tapAnswers.empty()) {
        *message = "the taps are pseudo-terminals, which Windows does not have: run the simulator on Linux for them";
        return false;
    }
    if (options.devices.empty()) {
        *message = "nothing to run: give --device COMn";
        return false;
    }
    if (options.echo || options.strictBaud) {
        *message = "--echo and --strict-baud are not available on Windows";
        return false;
    }
    return true;
}

// The console handler for the length of a run.
bool StopHandlers::Install(std::string* error) {
    gStop = false;
    active_ = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
    if (!active_) *error = "cannot install the console control handler: " + WindowsError(GetLastError());
    return active_;
}

StopHandlers::~StopHandlers() {
    if (active_) SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

std::string FileOpenCause() { return ""; }

bool OpenPort(const RunOptions& options, RunLine* line, std::string* error) {
    line->port.reset(new LinePort);
    line->path = options.devices[static_cast<size_t>(line->index)];
    return OpenComPort(line->path, options.line.baud, &line->port->handle, error);
}

int Serve(const RunOptions& options, RunLines& lines, Micros origin) {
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

}  // namespace kaltry::sim

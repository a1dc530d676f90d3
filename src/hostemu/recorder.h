// What the driver reports to a person or to the host: each request passed to
// ReportRequestError (a copy of its fields at the moment of the report) and
// each message box. Message boxes never block: the box is recorded, handed to
// the sink if one is set, and answered with OK at once. Fixed tables; entries
// past their capacity are counted but not kept.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace hostemu {

constexpr int kReportLimit = 256;
constexpr int kMessageBoxLimit = 64;
constexpr int kMessageTextBytes = 512;
constexpr int kMessageCaptionBytes = 64;

struct ReportedRequest {
    const RequestBlock* address;
    RequestBlock fields;  // the record as it was when reported
};

struct MessageBoxRecord {
    void* owner;
    char text[kMessageTextBytes];        // cut to fit, always NUL-terminated
    char caption[kMessageCaptionBytes];
    uint32_t type;
};

int ReportCount();
const ReportedRequest* ReportAt(int index);  // null past the kept entries

int MessageBoxCount();
const MessageBoxRecord* MessageBoxAt(int index);

// Called for every box, on the thread that shows it.
typedef void (*MessageBoxSink)(const char* text, const char* caption, void* context);
void SetMessageBoxSink(MessageBoxSink sink, void* context);
// A sink that prints "caption: text" to stderr.
void StderrMessageBoxSink(const char* text, const char* caption, void* context);

void ResetRecorder();

}  // namespace hostemu

extern "C" {
// The Win32 entry the driver calls for its message boxes.
int32_t MessageBoxA(void* owner, const char* text, const char* caption, uint32_t type);
}

namespace hostemu {
constexpr uint32_t kMbOk = 0;
constexpr int32_t kIdOk = 1;
// Records a box; MessageBoxA is this and nothing else.
int32_t RecordMessageBox(void* owner, const char* text, const char* caption, uint32_t type);
}  // namespace hostemu

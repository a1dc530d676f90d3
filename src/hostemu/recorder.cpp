// Records the driver's error reports and message boxes.
#include "hostemu/recorder.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/region.h"

namespace hostemu {
namespace {

std::mutex recorderMutex;
ReportedRequest reports[kReportLimit];
// Runs on past kReportLimit: after 300 reports it is 300, while the table holds the first 256.
int reportCount = 0;
MessageBoxRecord boxes[kMessageBoxLimit];
int boxCount = 0;
MessageBoxSink boxSink = nullptr;
void* boxSinkContext = nullptr;

void CopyText(char* destination, size_t room, const char* source) {
    // Cuts to room - 1 characters and always terminates; a null source is stored as an empty
    // string.
    std::snprintf(destination, room, "%s", source != nullptr ? source : "");
}

}  // namespace

int ReportCount() {
    std::lock_guard<std::mutex> hold(recorderMutex);
    return reportCount;
}

const ReportedRequest* ReportAt(int index) {
    std::lock_guard<std::mutex> hold(recorderMutex);
    // Both upper bounds are needed: with 300 reports, index 270 is below the count but has no
    // entry.
    if (index < 0 || index >= reportCount || index >= kReportLimit) return nullptr;
    return &reports[index];
}

int MessageBoxCount() {
    std::lock_guard<std::mutex> hold(recorderMutex);
    return boxCount;
}

const MessageBoxRecord* MessageBoxAt(int index) {
    std::lock_guard<std::mutex> hold(recorderMutex);
    if (index < 0 || index >= boxCount || index >= kMessageBoxLimit) return nullptr;
    return &boxes[index];
}

void SetMessageBoxSink(MessageBoxSink sink, void* context) {
    std::lock_guard<std::mutex> hold(recorderMutex);
    boxSink = sink;
    boxSinkContext = context;
}

void StderrMessageBoxSink(const char* text, const char* caption, void*) {
    // Ends the output with exactly one added newline unless the text brings its own; the
    // empty-text test comes before strlen - 1, which would otherwise index before the string.
    std::fprintf(stderr, "%s: %s%s", caption != nullptr ? caption : "", text != nullptr ? text : "",
                 text != nullptr && *text != '\0' && text[std::strlen(text) - 1] == '\n' ? "" : "\n");
}

void ResetRecorder() {
    std::lock_guard<std::mutex> hold(recorderMutex);
    // Old entries stay in the tables, hidden by the zero counts, until new ones overwrite them.
    reportCount = 0;
    boxCount = 0;
    boxSink = nullptr;
    boxSinkContext = nullptr;
}

int32_t RecordMessageBox(void* owner, const char* text, const char* caption, uint32_t type) {
    MessageBoxSink sink = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> hold(recorderMutex);
        if (boxCount < kMessageBoxLimit) {
            MessageBoxRecord& box = boxes[boxCount];
            box.owner = owner;
            CopyText(box.text, sizeof box.text, text);
            CopyText(box.caption, sizeof box.caption, caption);
            box.type = type;
        }
        // Stops at INT32_MAX, since overflowing a signed count is undefined.
        if (boxCount < INT32_MAX) ++boxCount;
        sink = boxSink;
        context = boxSinkContext;
    }
    // Called on copies taken under the lock, after its release, so a sink may itself call
    // MessageBoxCount or SetMessageBoxSink without deadlock. It gets the caller's full text, not
    // the cut copy, and either string may be null.
    if (sink != nullptr) sink(text, caption, context);
    return kIdOk;
}

}  // namespace hostemu

extern "C" int16_t KALTRY_CALL ReportRequestError(RequestBlock* request) {
    using namespace hostemu;
    std::lock_guard<std::mutex> hold(recorderMutex);
    if (reportCount < kReportLimit) {
        ReportedRequest& report = reports[reportCount];
        // A null request still takes an entry, with a null address and zeroed fields.
        report.address = request;
        if (request != nullptr) {
            std::memcpy(&report.fields, request, sizeof report.fields);
        } else {
            std::memset(&report.fields, 0, sizeof report.fields);
        }
    }
    if (reportCount < INT32_MAX) ++reportCount;
    return 0;
}

#include "gateway/event_log.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace kaltry::gateway {
namespace {

std::mutex logMutex;
std::FILE* logOut = nullptr;

std::string NowText() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    long ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
    return text;
}

}  // namespace

void SetLogOutput(std::FILE* out) {
    std::lock_guard<std::mutex> hold(logMutex);
    logOut = out;
}

void LogEvent(const char* level, const char* event, nlohmann::json fields) {
    nlohmann::json line = nlohmann::json::object();
    line["time"] = NowText();
    line["level"] = level;
    line["event"] = event;
    if (fields.is_object()) {
        for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    }
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> hold(logMutex);
    std::FILE* out = logOut != nullptr ? logOut : stderr;
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

}  // namespace kaltry::gateway

// The gateway's log: one JSON object a line ({"time":...,"level":...,
// "event":..., and the event's own fields}), for a plant's log collector.
// Safe to call from any thread.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace kaltry::gateway {

// Where the lines go (stderr unless set); not owned.
void SetLogOutput(std::FILE* out);
// level: "info", "warning", "error".
void LogEvent(const char* level, const char* event, nlohmann::json fields = nlohmann::json::object());

}  // namespace kaltry::gateway

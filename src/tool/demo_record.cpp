/*
 * Turns words and bits into the text the demo prints and compares, and hooks the port's trace so
 * that frames reach the demo's record.
 */
#include "tool/demo_record.h"

namespace kaltry::tool {

std::string WordsText(const std::vector<uint16_t>& words) {
    std::string out;
    for (uint16_t word : words) {
        char text[8];
        std::snprintf(text, sizeof text, "%s%04X", out.empty() ? "" : " ", word);
        out += text;
    }
    return out;
}

std::string BitsText(const std::vector<uint8_t>& bits) {
    std::string out;
    for (uint8_t bit : bits) out += bit != 0 ? '1' : '0';
    return out;
}

void Demo::Hook() {
    // The handler holds a pointer to this object, so tracing must end before it is destroyed.
    session_.SetTraceHandler([this](const TraceEvent& event) { OnTrace(event); });
    session_.HookTrace(port_, 0);
}

}  // namespace kaltry::tool

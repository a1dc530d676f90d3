/*
 * Formats what a Tracker has gathered as one text, without changing the tracker. The station rows
 * come first, then the figures of the whole line, an outage line if there was an outage, and the
 * registers of the stations that have some. The helpers build the cells whose content varies in
 * length, and a cell without data shows "-".
 */
#include "monitor/station_table.h"

#include <cinttypes>
#include <cstdio>

namespace kaltry::monitor {
namespace {

std::string Ms(Micros us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(us) / 1000.0);
    return text;
}

// Frames whose station digits were not hexadecimal are filed under -1, so they share one row named
// "?".
std::string StationName(int station) { return station < 0 ? "?" : std::to_string(station); }

std::string ErrorCodes(const StationStats& s) {
    std::string text;
    for (const auto& [code, count] : s.errorCodes) {
        char part[32];
        // The mask keeps the code to two digits even when it is negative: -1 prints as FF. Code 18
        // seen three times gives "12:3".
        std::snprintf(part, sizeof part, "%s%02X:%" PRId64, text.empty() ? "" : ",", code & 0xFF, count);
        text += part;
    }
    return text.empty() ? "-" : text;
}

std::string Responses(const StationStats& s) {
    if (s.responses.empty()) return "-";
    Micros low = s.responses.front();
    Micros high = low;
    Micros total = 0;
    for (Micros r : s.responses) {
        low = r < low ? r : low;
        high = r > high ? r : high;
        total += r;
    }
    // The division drops fractions of a microsecond. Responses of 1000, 2000 and 6000 give
    // "1.00/3.00/6.00/6.00", the 95th percentile of so few values being the largest.
    const Micros mean = total / static_cast<Micros>(s.responses.size());
    return Ms(low) + "/" + Ms(mean) + "/" + Ms(Percentile95(s.responses)) + "/" + Ms(high);
}

}  // namespace

std::string StationTable(const Tracker& tracker, Micros now) {
    std::string out;
    char line[512];
    // The column widths here and in the row format below must be changed together, or the headings
    // no longer stand over their figures.
    std::snprintf(line, sizeof line, "%-8s %8s %8s %9s %8s %8s %8s  %-12s %-31s %s\n", "station", "commands", "answers",
                  "time-outs", "retrans", "bad-sum", "lone", "ER codes", "response ms min/mean/p95/max",
                  "poll cycle ms");
    out += line;
    for (const auto& [number, s] : tracker.stations) {
        const std::string cycle = s.cycles > 0 ? Ms(s.cycleTotal / s.cycles) : "-";
        std::snprintf(line, sizeof line,
                      "%-8s %8" PRId64 " %8" PRId64 " %9" PRId64 " %8" PRId64 " %8" PRId64 " %8" PRId64
                      "  %-12s %-31s %s\n",
                      StationName(number).c_str(), s.commands, s.answers, s.timeouts, s.retransmissions, s.badChecksums,
                      s.unsolicited, ErrorCodes(s).c_str(), Responses(s).c_str(), cycle.c_str());
        out += line;
    }
    const LineFigures& f = tracker.line;
    std::snprintf(line, sizeof line,
                  "line: %" PRId64 " frames, %" PRId64 " garbage runs (%" PRId64 " characters), %" PRId64
                  " partial frames, %" PRId64 " unknown frames, %" PRId64 " long gaps, %" PRId64 " late answers\n",
                  f.frames, f.garbage, f.garbageBytes, f.partial, f.unknown, f.longGaps, f.late);
    out += line;
    if (f.outages > 0) {
        // Exchanges an outage cut are no controller's time-outs: they are
        // counted here, not in the time-outs column.
        std::string cut;
        for (const auto& [number, s] : tracker.stations) {
            if (s.cut > 0) cut += " station " + StationName(number) + ": " + std::to_string(s.cut) + ",";
        }
        // Each entry ends in a comma, so the last one becomes the semicolon that closes the list:
        // " station 3: 2, station 5: 1;".
        if (!cut.empty()) cut.back() = ';';
        // The seconds cover outages that have ended, since the tracker adds a length only at the
        // back mark. A device still away shows in the count and in "away now".
        std::snprintf(line, sizeof line, "outages: %" PRId64 " (a tapped device went away), %.3f s without it;",
                      f.outages, static_cast<double>(f.outageTotal) / 1e6);
        out += line + std::string(" exchanges cut by them:") + (cut.empty() ? " none;" : cut) + " " +
               std::to_string(tracker.away.size()) + " device(s) away now\n";
    }
    for (const auto& [number, s] : tracker.stations) {
        if (s.registers.empty()) continue;
        out += "station " + StationName(number) + " registers (value, age in s):\n";
        for (const auto& [key, seen] : s.registers) {
            if (key.first == 'I') {
                std::snprintf(line, sizeof line, "  I%-6d %d       %.3f\n", key.second, seen.value,
                              static_cast<double>(now - seen.at) / 1e6);
            } else {
                // Words are shown both as hexadecimal and as unsigned decimal, so 0xFFFF reads
                // 65535 and not -1.
                std::snprintf(line, sizeof line, "  D%-6d 0x%04X %5d  %.3f\n", key.second, seen.value & 0xFFFF,
                              seen.value & 0xFFFF, static_cast<double>(now - seen.at) / 1e6);
            }
            out += line;
        }
    }
    return out;
}

}  // namespace kaltry::monitor

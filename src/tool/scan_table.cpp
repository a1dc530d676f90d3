#include "tool/scan_table.h"

#include <cstdio>

#include "tool/status_names.h"

namespace kaltry::tool {

std::string ScanStatusLine(const ScanHeading& heading) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "scan %s %lu baud | cycle %d | %lu.%01lu s | frames %lu sent, %lu received | %lu time-outs",
                  heading.device.c_str(), static_cast<unsigned long>(heading.baud), heading.cycle,
                  static_cast<unsigned long>(heading.elapsedMs / 1000),
                  static_cast<unsigned long>(heading.elapsedMs % 1000 / 100),
                  static_cast<unsigned long>(heading.framesSent), static_cast<unsigned long>(heading.framesReceived),
                  static_cast<unsigned long>(heading.timeouts));
    return text;
}

std::string ScanTable(const std::vector<ScanRow>& rows, uint32_t nowMs) {
    std::string out = "STATION  REGISTER  COUNT     AGE  STATUS               VALUES\n";
    for (const ScanRow& row : rows) {
        char age[16] = "-";
        if (row.everRead) {
            uint32_t ms = nowMs - row.lastGoodMs;
            std::snprintf(age, sizeof age, "%lu.%01lu s", static_cast<unsigned long>(ms / 1000),
                          static_cast<unsigned long>(ms % 1000 / 100));
        }
        RegisterRef plain = row.reg;
        plain.station = -1;
        char head[128];
        std::snprintf(head, sizeof head, "%7d  %-8s  %5d  %6s  %-19s  ", row.station, FormatRegister(plain).c_str(),
                      row.count, age, StatusName(row.lastStatus));
        out += head;
        if (!row.everRead) {
            out += "(no values yet)";
        } else if (row.reg.area == Area::kBits) {
            for (size_t i = 0; i < row.bits.size(); ++i) {
                if (i > 0 && i % 8 == 0) out += ' ';
                out += row.bits[i] != 0 ? '1' : '0';
            }
        } else {
            for (size_t i = 0; i < row.words.size(); ++i) {
                char value[8];
                std::snprintf(value, sizeof value, "%s%04X", i > 0 ? " " : "", row.words[i]);
                out += value;
            }
        }
        out += '\n';
    }
    return out;
}

std::string ScanStationErrors(const std::vector<ScanRow>& rows) {
    std::vector<int> stations;
    for (const ScanRow& row : rows) {
        bool known = false;
        for (int station : stations) known = known || station == row.station;
        if (!known) stations.push_back(row.station);
    }
    std::string out;
    for (int station : stations) {
        int errors = 0;
        int32_t latest = 0;
        for (const ScanRow& row : rows) {
            if (row.station != station) continue;
            errors += row.errors;
            if (row.lastStatus != 0) latest = row.lastStatus;
        }
        char text[96];
        if (latest != 0) {
            std::snprintf(text, sizeof text, "station %d: %d error%s (latest: %s)", station, errors,
                          errors == 1 ? "" : "s", StatusName(latest));
        } else {
            std::snprintf(text, sizeof text, "station %d: %d error%s", station, errors, errors == 1 ? "" : "s");
        }
        if (!out.empty()) out += "   ";
        out += text;
    }
    return out;
}

}  // namespace kaltry::tool

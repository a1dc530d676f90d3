#include "tool/scan_table.h"

#include <cstdio>

#include "tool/status_names.h"
#include "tool/value_view.h"

namespace kaltry::tool {

std::string ScanStatusLine(const ScanHeading& heading) {
    char text[256];
    std::snprintf(
        text, sizeof text, "scan %s %lu baud | cycle %d | %lu.%01lu s | frames %lu sent, %lu received | %lu time-outs",
        heading.device.c_str(), static_cast<unsigned long>(heading.baud), heading.cycle,
        static_cast<unsigned long>(heading.elapsedMs / 1000),
        static_cast<unsigned long>(heading.elapsedMs % 1000 / 100), static_cast<unsigned long>(heading.framesSent),
        static_cast<unsigned long>(heading.framesReceived), static_cast<unsigned long>(heading.timeouts));
    return text;
}

namespace {

constexpr size_t kValuesColumn = 55;  // where VALUES starts
constexpr size_t kLabelIndent = 4;    // where a row's further lines start

// "[D0512] ", "[I0020] ": the address of the first value of a line.
std::string AddressLabel(Area area, int address) {
    char label[16];
    std::snprintf(label, sizeof label, "[%c%04d] ", area == Area::kBits ? 'I' : 'D', address);
    return label;
}

// The value tokens of a row: words in the view (hexadecimal digits by
// default), bits in groups of 8.
std::vector<std::string> ValueTokens(const ScanRow& row, ValueView view, WordOrder order) {
    std::vector<std::string> tokens;
    if (row.reg.area == Area::kBits) {
        for (size_t i = 0; i < row.bits.size(); ++i) {
            // Bit 0 opens the first group, so back() has a string to extend; 10 bits give a token
            // of 8 and one of 2.
            if (i % 8 == 0) tokens.emplace_back();
            tokens.back() += row.bits[i] != 0 ? '1' : '0';
        }
        return tokens;
    }
    if (view == ValueView::kDefault || view == ValueView::kHex) {
        for (uint16_t word : row.words) {
            char value[8];
            std::snprintf(value, sizeof value, "%04X", word);
            tokens.push_back(value);
        }
        return tokens;
    }
    for (const ShownValue& value : ShowWords(row.words, row.reg.address, view, order, OutputFormat::kCsv)) {
        tokens.push_back(value.text);
    }
    return tokens;
}

}  // namespace

std::string ScanTable(const std::vector<ScanRow>& rows, uint32_t nowMs) {
    return ScanTable(rows, nowMs, ValueView::kDefault, WordOrder::kHighFirst, 80);
}

std::string ScanTable(const std::vector<ScanRow>& rows, uint32_t nowMs, ValueView view, WordOrder order, int columns) {
    std::string out = "STATION  REGISTER  COUNT     AGE  STATUS               VALUES\n";
    size_t width = columns > static_cast<int>(kValuesColumn) + 10 ? static_cast<size_t>(columns) : kValuesColumn + 10;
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
        std::string line = head;
        if (!row.everRead) {
            out += line + "(no values yet)\n";
            continue;
        }
        // A row too long for one line goes on in lines of their own, each
        // labelled with the address of its first value: "    [D0512] ...".
        bool first = true;
        std::vector<std::string> tokens = ValueTokens(row, view, order);
        int per = row.reg.area == Area::kBits ? 8 : RegistersPerValue(row.reg.area, view);
        for (size_t i = 0; i < tokens.size(); ++i) {
            const std::string& token = tokens[i];
            if (!first && line.size() + 1 + token.size() > width) {
                out += line + "\n";
                line = std::string(kLabelIndent, ' ') +
                       AddressLabel(row.reg.area, row.reg.address + per * static_cast<int>(i));
                first = true;
            }
            if (!first) line += ' ';
            line += token;
            first = false;
        }
        out += line + "\n";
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
            // The last failing row in list order wins, not the latest in time. If the latest
            // attempts of the station's rows succeeded, this stays 0 and older errors are counted
            // without a name.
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

// Fills lines greedily and drops the separator at a break. With 10 columns and " | ", the parts
// abcd, efgh and ij give "abcd", since 4 + 3 + 4 is 11, then "efgh | ij" with 9. A part longer
// than the limit stays whole, and the last line gets no newline.
std::string WrapParts(const std::vector<std::string>& parts, const std::string& separator, int columns) {
    std::string out;
    std::string line;
    for (const std::string& part : parts) {
        if (!line.empty() && line.size() + separator.size() + part.size() > static_cast<size_t>(columns)) {
            out += line + "\n";
            line.clear();
        }
        if (!line.empty()) line += separator;
        line += part;
    }
    return out + line;
}

namespace {

// Text without the separator, even empty text, gives one part. The separator must not be empty, or
// start would not advance and the loop would not end.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + separator.size();
    }
}

}  // namespace

std::string IndentedLines(const std::string& text, int columns, const std::string& indent) {
    std::string wrapped = WrapParts(Split(text, ", "), ", ", columns - static_cast<int>(indent.size()));
    std::string out;
    for (char c : wrapped) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

std::string FitLines(const std::string& text, int rows) {
    std::vector<std::string> lines = Split(text, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (rows <= 0 || static_cast<int>(lines.size()) <= rows) return text;
    std::string out;
    for (int i = 0; i + 1 < rows; ++i) out += lines[static_cast<size_t>(i)] + "\n";
    int hidden = static_cast<int>(lines.size()) - (rows - 1);
    return out + "(" + std::to_string(hidden) + " more line" + (hidden == 1 ? "" : "s") +
           ": a taller window shows them, --format csv logs everything)\n";
}

std::string ScanStatusLines(const ScanHeading& heading, int columns) {
    return WrapParts(Split(ScanStatusLine(heading), " | "), " | ", columns);
}

std::string ScanStationErrorLines(const std::vector<ScanRow>& rows, int columns) {
    return WrapParts(Split(ScanStationErrors(rows), "   "), "   ", columns);
}

}  // namespace kaltry::tool

/*
 * Reads station numbers strictly and builds lists from them. ParseStationList cuts the text at
 * commas, has ParseStationNumber read each item or both ends of a range, and collects the stations
 * in the order written. The caller's list is assigned only after the whole text has passed.
 */
#include "cli/station_list.h"

#include <cerrno>
#include <cstdlib>

namespace kaltry::cli {
namespace {

// Keeps out the signs and leading blanks that strtol would accept.
bool Digits(const std::string& text, bool hex) {
    if (text.empty()) return false;
    for (char c : text) {
        bool digit = c >= '0' && c <= '9';
        bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(hex && letter)) return false;
    }
    return true;
}

}  // namespace

bool ParseStationNumber(const std::string& text, int* station) {
    // A bare "0x" is too short to count as hexadecimal and then fails as decimal on its 'x'.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    if (!Digits(digits, hex) || digits.size() > 8) return false;
    // strtol sets errno on overflow but does not clear it on success. The base is explicit, so
    // "010" is ten, not octal.
    errno = 0;
    long value = std::strtol(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno != 0 || value < 0 || value > kHighestStation) return false;
    *station = static_cast<int>(value);
    return true;
}

bool ParseStationList(const std::string& text, std::vector<int>* stations, std::string* why) {
    std::vector<int> result;
    size_t start = 0;
    // With <=, an empty text or a trailing comma still yields an empty item, which is refused.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(start, comma - start);
        size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        // A single number becomes a range of one; "1-2-3" fails because its second half is "2-3".
        bool good = dash == std::string::npos ? ParseStationNumber(item, &first) && (last = first, true)
                                              : ParseStationNumber(item.substr(0, dash), &first) &&
                                                    ParseStationNumber(item.substr(dash + 1), &last);
        if (!good) {
            *why = "'" + item +
                   "' is not a station number from 0 to 255 (decimal or 0x hexadecimal) or a range such as 1-5";
            return false;
        }
        if (last < first) {
            *why = "the range '" + item + "' runs backwards";
            return false;
        }
        for (int station = first; station <= last; ++station) {
            for (int known : result) {
                if (known == station) {
                    *why = "station " + std::to_string(station) + " is named twice";
                    return false;
                }
            }
            result.push_back(station);
        }
        start = comma + 1;
    }
    *stations = result;
    return true;
}

}  // namespace kaltry::cli

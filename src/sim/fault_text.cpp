// The text form of a fault rule, for the command line.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/faults.h"
#include "sim/station.h"

namespace kaltry::sim {

namespace {

// Succeeds only when strtol uses up the whole text and the result lies within `low` to `high`,
// both included. *value is left alone on failure.
bool ReadInteger(const std::string& text, int base, long low, long high, long* value) {
    // For empty text strtol returns 0 with `end` at the NUL, which would pass for a good number.
    if (text.empty()) return false;
    // strtol reports overflow through errno but never clears it, so an older error would make good
    // text fail.
    errno = 0;
    char* end = nullptr;
    long result = std::strtol(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || result < low || result > high) return false;
    *value = result;
    return true;
}

// "0x" with no digit after it does not count. It is then read as decimal, stops at the "x" and is
// refused.
bool IsHexadecimal(const std::string& text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool ReadMilliseconds(const std::string& text, Micros* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double ms = std::strtod(text.c_str(), &end);
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too. The upper bound is one hour.
    if (errno != 0 || *end != '\0' || !(ms >= 0.0) || ms > 3600000.0) return false;
    *value = static_cast<Micros>(std::llround(ms * 1000.0));
    return true;
}

// A single character stands for itself, so "5" gives the digit's character code 0x35, while "0x05"
// gives code 5. A comma has to be written as 0x2C, because ParseFaultText has already split the
// text at commas.
bool ReadCharacter(const std::string& text, char* value) {
    if (text.size() == 1) {
        *value = text[0];
        return true;
    }
    long code = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        ReadInteger(text.substr(2), 16, 0, 255, &code)) {
        *value = static_cast<char>(code);
        return true;
    }
    return false;
}

// One "key=value" pair; false with *error set.
bool ApplyPair(const std::string& key, const std::string& value, FaultRule* rule, std::string* error) {
    long number = 0;
    bool good = true;
    if (key == "kind") {
        good = FaultKindFromName(value.c_str(), &rule->kind);
    } else if (key == "station") {
        if (value == "any") {
            rule->station = kAnyStation;
        } else if ((good = ReadInteger(value, IsHexadecimal(value) ? 16 : 10, 0, kStationAddressLimit, &number))) {
            // As every station on the command line: decimal, or 0x hexadecimal.
            rule->station = static_cast<int>(number);
        }
    } else if (key == "command") {
        good = value.size() == 3;
        for (size_t i = 0; good && i < 3; ++i) {
            // RuleMatches compares case exactly, so "wrd" is stored as "WRD". The cast is needed
            // because toupper is undefined for negative char values.
            rule->command[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(value[i])));
        }
        rule->command[3] = '\0';
    } else if (key == "after" || key == "every" || key == "times" || key == "pieces" || key == "length" ||
               key == "at" || key == "step") {
        // A rule needs at least 2 pieces, and `length` and `at` start at 1. The others may be 0,
        // which for `times` means no limit and for `every` means the same as 1.
        const long low = key == "pieces" ? 2 : (key == "length" || key == "at" ? 1 : 0);
        // Even the largest bound fits a 32-bit int, so the cast below loses nothing.
        const long high =
            key == "length" ? 1000 : (key == "pieces" ? 100 : (key == "at" || key == "step" ? 10000 : 1000000000L));
        if ((good = ReadInteger(value, 10, low, high, &number))) {
            // The last branch stands for `length`. A key added to the condition above must be
            // added here too, or its value would land in `length`.
            int* field = key == "after"    ? &rule->after
                         : key == "every"  ? &rule->every
                         : key == "times"  ? &rule->times
                         : key == "pieces" ? &rule->pieces
                         : key == "at"     ? &rule->at
                         : key == "step"   ? &rule->step
                                           : &rule->length;
            *field = static_cast<int>(number);
        }
    } else if (key == "probability") {
        char* end = nullptr;
        double p = std::strtod(value.c_str(), &end);
        // errno is not needed here: an overflow gives an infinity, which the range test refuses,
        // as it does NaN.
        good = !value.empty() && *end == '\0' && p >= 0.0 && p <= 1.0;
        if (good) rule->probability = p;
    } else if (key == "code") {
        // The code is hexadecimal with or without the prefix, so "10" and "0x10" both mean 16. The
        // prefix is cut off before the digits are read.
        std::string digits = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')
                                 ? value.substr(2) : value;
        if ((good = ReadInteger(digits, 16, 0, 255, &number))) rule->code = static_cast<uint8_t>(number);
    } else if (key == "gap") {
        good = ReadMilliseconds(value, &rule->gap);
    } else if (key == "period") {
        // The test is on the rounded value, so 0.0004 ms, which becomes 0, is refused as well.
        good = ReadMilliseconds(value, &rule->period) && rule->period > 0;
    } else if (key == "char") {
        good = ReadCharacter(value, &rule->stray);
    } else {
        *error = "unknown key '" + key + "'";
        return false;
    }
    if (!good) *error = "bad value '" + value + "' for " + key;
    return good;
}

}  // namespace

bool ParseFaultText(const std::string& text, FaultRule* rule, std::string* error) {
    // Pairs are collected in a local rule, so *rule stays unchanged when a later pair is bad. A
    // repeated key overrides the earlier one.
    FaultRule result;
    bool haveKind = false;
    size_t start = 0;
    // With `<=`, empty text or a trailing comma yields one more, empty pair, which is refused.
    // After a proper last pair `start` is size + 1 and the loop ends.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string pair = text.substr(start, comma - start);
        // Only the first "=" separates, so "char==" sets the character "=".
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            *error = "expected key=value, found '" + pair + "'";
            return false;
        }
        const std::string key = pair.substr(0, equals);
        if (!ApplyPair(key, pair.substr(equals + 1), &result, error)) return false;
        haveKind = haveKind || key == "kind";
        start = comma + 1;
    }
    if (!haveKind) {
        *error = "missing kind= (silence, checksum, error, pieces, stray, fewer, more, noise, split, stale)";
        return false;
    }
    *rule = result;
    return true;
}

// Uses the keys ParseFaultText reads. General settings appear only where they have an effect,
// followed by the fields that belong to the kind.
std::string DescribeFault(const FaultRule& rule) {
    char buffer[160];
    std::string text = std::string("kind=") + FaultKindName(rule.kind);
    if (rule.station != kAnyStation) text += ",station=" + std::to_string(rule.station);
    if (rule.command[0] != '\0') text += std::string(",command=") + rule.command;
    if (rule.after > 0) text += ",after=" + std::to_string(rule.after);
    // Same precedence as in TakeOpportunity: with a probability set, `every` is not consulted, so
    // it is not shown.
    if (rule.probability > 0.0) {
        std::snprintf(buffer, sizeof buffer, ",probability=%g", rule.probability);
        text += buffer;
    } else if (rule.every > 1) {
        text += ",every=" + std::to_string(rule.every);
    }
    if (rule.times > 0) text += ",times=" + std::to_string(rule.times);
    switch (rule.kind) {
        case FaultKind::ErrorAnswer:
            std::snprintf(buffer, sizeof buffer, ",code=%02X", rule.code);
            text += buffer;
            break;
        case FaultKind::Pieces:
            // Times are held in thousandths of a millisecond, so a gap of 1500 is shown as 1.5.
            std::snprintf(buffer, sizeof buffer, ",pieces=%d,gap=%g", rule.pieces, static_cast<double>(rule.gap) / 1000.0);
            text += buffer;
            break;
        case FaultKind::StrayBefore:
            // Without the cast a negative char would be sign-extended and print as eight digits.
            std::snprintf(buffer, sizeof buffer, ",char=0x%02X", static_cast<unsigned char>(rule.stray));
            text += buffer;
            break;
        case FaultKind::SplitAt:
            std::snprintf(buffer, sizeof buffer, ",at=%d,step=%d,gap=%g", rule.at, rule.step,
                          static_cast<double>(rule.gap) / 1000.0);
            text += buffer;
            break;
        case FaultKind::Stale:
            std::snprintf(buffer, sizeof buffer, ",gap=%g", static_cast<double>(rule.gap) / 1000.0);
            text += buffer;
            break;
        case FaultKind::IdleNoise:
            std::snprintf(buffer, sizeof buffer, ",period=%g,length=%d", static_cast<double>(rule.period) / 1000.0,
                          rule.length);
            text += buffer;
            break;
        default:
            break;
    }
    return text;
}

}  // namespace kaltry::sim

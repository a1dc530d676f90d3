/*
 * Turns the text of one field line option into its member of ToolOptions, or into an error that
 * quotes the text. ApplyFieldLineOption picks the conversion by key, and IsFieldLineKey tells
 * which keys it handles. Speeds are checked against the hostemu speed table, which also supplies
 * the list shown in the refusal.
 */
#include "tool/field_line_options.h"

#include <cstdlib>

namespace kaltry::tool {
namespace {

bool ReadBaud(const std::string& text, uint32_t* baud) {
    // Digits only, so strtoul never sees a sign or a blank, and at most seven of them, so the
    // value fits 32 bits.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 7) return false;
    *baud = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return IsLineSpeed(*baud);
}

}  // namespace

// Keep these keys in step with the branches of ApplyFieldLineOption, which ends in an error for
// any other key.
bool IsFieldLineKey(const std::string& key) {
    return key == "flow" || key == "rs485" || key == "usb" || key == "bauds" || key == "from";
}

bool ApplyFieldLineOption(const std::string& key, const std::string& text, const std::string& name, ToolOptions* result,
                          std::string* error) {
    // Returns false so that a branch can set the error and leave in one statement.
    auto refuse = [&](const std::string& what) {
        *error = name + " takes " + what + ", not '" + text + "'";
        return false;
    };
    if (key == "flow") {
        if (text != "none" && text != "rtscts") return refuse("none or rtscts");
        result->rtsCts = text == "rtscts";
    } else if (key == "rs485") {
        using hostemu::LineRs485;
        const LineRs485 modes[] = {LineRs485::kOff, LineRs485::kAuto, LineRs485::kKernel, LineRs485::kRts};
        bool found = false;
        for (LineRs485 mode : modes) {
            if (text == hostemu::LineRs485Name(mode)) {
                result->rs485 = mode;
                found = true;
            }
        }
        if (!found) return refuse("auto, kernel, rts or off");
    } else if (key == "usb") {
        if (text.empty() || text.find('/') != std::string::npos) return refuse("the serial number of a USB adapter");
        result->usb = text;
    } else if (key == "from") {
        if (text.empty()) return refuse("a CSV file");
        result->from = text;
    } else if (key == "bauds") {
        // A repeated option replaces the earlier list instead of adding to it.
        result->bauds.clear();
        size_t start = 0;
        // The bound includes text.size() so that an empty last word is still read: "9600," leaves
        // start at 5, the size, and ReadBaud refuses the empty word. Empty text is refused the
        // same way.
        while (start <= text.size()) {
            size_t comma = text.find(',', start);
            std::string word = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            uint32_t baud = 0;
            if (!ReadBaud(word, &baud))
                return refuse("a list of speeds such as 9600,19200 (of " + StandardBaudList() + ")");
            result->bauds.push_back(baud);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else {
        *error = name + ": no such setting";
        return false;
    }
    return true;
}

std::string StandardBaudList() {
    std::string list;
    for (int i = 0; i < hostemu::kLineBaudCount; ++i) {
        if (i > 0) list += " ";
        list += std::to_string(hostemu::LineBaudAt(i));
    }
    return list;
}

bool IsLineSpeed(uint32_t baud) {
    for (int i = 0; i < hostemu::kLineBaudCount; ++i) {
        if (hostemu::LineBaudAt(i) == baud) return true;
    }
    return false;
}

}  // namespace kaltry::tool

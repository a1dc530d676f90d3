// The session file of --config: what a commissioning session needs, kept
// beside the plant's documents, in the INI form of the driver's parameters.
//
//   ; line 4 of the north pump house
//   [line]
//   port = /dev/ttyUSB0
//   baud = 19200
//   parity = even
//   stations = 1-4,8
//   timeout = 500
//   [scan]
//   registers = D100 4, I20 16, 2:D0 8
//   interval = 250
//
// [line] takes port, baud, data, parity, stop, timeout, retries, stations
// (or station), ini and library; [scan] takes registers, count, duration,
// interval, format, view and order. Keys and sections ignore case; ';' and
// '#' start comments. Anything else is a mistake, named with its line.
#pragma once

#include <string>
#include <vector>

namespace kaltry::tool {

struct SessionSetting {
    std::string key;  // as the option is named: "port", "station", ...
    std::string value;
    int line;  // 1-based
};

struct SessionFile {
    std::vector<SessionSetting> settings;
    std::vector<std::string> registers;  // the scan list as words: "D100", "4", ...
};

// False with a message naming the file, the line and the mistake.
bool ReadSessionFile(const std::string& path, SessionFile* file, std::string* error);
// The same for text already read; `name` stands for the file in messages.
bool ParseSessionText(const std::string& text, const std::string& name, SessionFile* file, std::string* error);
const SessionSetting* FindSessionSetting(const SessionFile& file, const std::string& key);

}  // namespace kaltry::tool

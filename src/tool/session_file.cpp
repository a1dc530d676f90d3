#include "tool/session_file.h"

#include <fstream>
#include <sstream>

namespace kaltry::tool {
namespace {

struct KnownKey {
    const char* section;
    const char* key;
    const char* option;  // the setting it gives
};

const KnownKey kKeys[] = {
    {"line", "port", "port"},       {"line", "baud", "baud"},         {"line", "data", "data"},
    {"line", "parity", "parity"},   {"line", "stop", "stop"},         {"line", "timeout", "timeout"},
    {"line", "retries", "retries"}, {"line", "stations", "station"},  {"line", "station", "station"},
    {"line", "ini", "ini"},         {"line", "library", "library"},   {"scan", "registers", ""},
    {"scan", "count", "count"},     {"scan", "duration", "duration"}, {"scan", "interval", "interval"},
    {"scan", "format", "format"},   {"scan", "view", "view"},         {"scan", "order", "order"},
    {"line", "flow", "flow"},       {"line", "rs485", "rs485"},       {"line", "usb", "usb"},
};

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The text before a comment.
std::string Uncommented(const std::string& line) {
    // The cut is made at the first of these characters anywhere in the line, so a value cannot
    // contain them.
    size_t cut = line.find_first_of(";#");
    return cut == std::string::npos ? line : line.substr(0, cut);
}

}  // namespace

// Fills a local result and copies it to *file at the end, so a failed parse leaves *file as it
// was. *error is written only on failure.
bool ParseSessionText(const std::string& text, const std::string& name, SessionFile* file, std::string* error) {
    SessionFile result;
    std::istringstream lines(text);
    std::string raw;
    std::string section;
    int number = 0;
    auto fail = [&](const std::string& why) {
        *error = name + " line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, raw)) {
        // Counted before blank and comment lines are skipped, so messages match the line numbers
        // of an editor.
        ++number;
        std::string line = Trim(Uncommented(raw));
        if (line.empty()) continue;
        if (line[0] == '[') {
            if (line.back() != ']') return fail("a section is written [line] or [scan], with its ']'");
            // "[ Scan ]" becomes "scan". The brackets were both checked, so the line has at least
            // two characters and size() - 2 cannot wrap.
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            if (section != "line" && section != "scan")
                return fail("no section [" + section + "]: use [line] or [scan]");
            continue;
        }
        // The first '=' divides the line, so a value may contain more of them.
        size_t equals = line.find('=');
        if (equals == std::string::npos) return fail("expected 'key = value', not '" + line + "'");
        if (section.empty()) return fail("a setting before the first section ([line] or [scan])");
        std::string key = Lower(Trim(line.substr(0, equals)));
        std::string value = Trim(line.substr(equals + 1));
        const KnownKey* known = nullptr;
        for (const KnownKey& candidate : kKeys) {
            if (section == candidate.section && key == candidate.key) known = &candidate;
        }
        if (known == nullptr) return fail("[" + section + "] has no setting '" + key + "'");
        // An entry without an option name fills the register list instead of the settings.
        if (*known->option == '\0') {
            std::string words = value;
            for (char& c : words) {
                if (c == ',') c = ' ';
            }
            std::istringstream split(words);
            std::string word;
            // A later list replaces an earlier one, in line with settings, where the last one
            // counts. "D100 4, I20 16" ends up as the four words D100, 4, I20 and 16.
            result.registers.clear();
            while (split >> word) result.registers.push_back(word);
            continue;
        }
        result.settings.push_back(SessionSetting{known->option, value, number});
    }
    *file = result;
    return true;
}

bool ReadSessionFile(const std::string& path, SessionFile* file, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the session file '" + path + "' (--config): check its name";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseSessionText(text.str(), path, file, error);
}

// Returns null when the setting is absent. The pointer leads into file.settings, so it holds only
// while that vector is alive and unchanged.
const SessionSetting* FindSessionSetting(const SessionFile& file, const std::string& key) {
    const SessionSetting* found = nullptr;
    for (const SessionSetting& setting : file.settings) {
        if (setting.key == key) found = &setting;  // the last one counts
    }
    return found;
}

}  // namespace kaltry::tool

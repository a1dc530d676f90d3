/*
 * Turns the text of a TOML map into a checked GatewayMap, or into one message that names the place
 * of the first mistake. LoadMapFile reads the text and LoadMapText parses it, then runs one reader
 * per section over a shared result. The sections are read in a fixed order because later ones look
 * up earlier ones: units refer to lines, and blocks to units, polls and the diagnostic address.
 * Command-line overrides come last, and a mistake at any step is thrown as a MapError and ends the
 * load.
 */
#include "gateway/map_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/station_list.h"

namespace kaltry::gateway {
namespace {

// A mistake with the line it is on; thrown inside the reader only, and
// turned into the message at its edge.
struct MapError {
    // Counted from 1 as in the file; -1 marks a mistake on the command line, which is reported
    // without path and line.
    int line;
    std::string reason;
};

// Never returns, and the readers rely on it: they use a pointer right after the null check that
// calls this.
[[noreturn]] void Fail(int line, const std::string& reason) { throw MapError{line, reason}; }

int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// The keys a table may hold; any other is a mistake (a typing error would
// otherwise be silently ignored).
void OnlyKeys(const toml::table& table, std::initializer_list<const char*> keys, const std::string& where) {
    // Stops at the first unknown key and reports the line of its value. The comparison is exact,
    // so "Baud" is not "baud".
    for (auto&& [key, value] : table) {
        const std::string_view name = key.str();
        bool known = std::any_of(keys.begin(), keys.end(), [&](const char* k) { return name == k; });
        if (!known) {
            std::string list;
            for (const char* k : keys) list += (list.empty() ? "" : ", ") + std::string(k);
            Fail(LineOf(value), "unknown key '" + std::string(key.str()) + "' in " + where + " (known: " + list + ")");
        }
    }
}

// Both bounds are allowed values. An absent key gives the fallback without the range check, so a
// caller that has already tested for the key can pass 0 even where 0 is out of range.
int64_t Integer(const toml::table& table, const char* key, int64_t low, int64_t high, int64_t fallback) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    const auto* value = node->as_integer();
    if (value == nullptr) Fail(LineOf(*node), std::string(key) + " must be a whole number");
    int64_t v = value->get();
    if (v < low || v > high) {
        Fail(LineOf(*node), std::string(key) + " must be " + std::to_string(low) + " to " + std::to_string(high) +
                                ", not " + std::to_string(v));
    }
    return v;
}

double Number(const toml::table& table, const char* key, double fallback) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    // A whole number is accepted too, so scale = 2 reads as 2.0.
    if (const auto* i = node->as_integer()) return static_cast<double>(i->get());
    if (const auto* f = node->as_floating_point()) {
        // TOML can write inf and nan as floats; they are stopped here, before they can reach a
        // conversion.
        if (!std::isfinite(f->get())) Fail(LineOf(*node), std::string(key) + " must be a finite number");
        return f->get();
    }
    Fail(LineOf(*node), std::string(key) + " must be a number");
}

bool Boolean(const toml::table& table, const char* key, bool fallback) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    const auto* value = node->as_boolean();
    if (value == nullptr) Fail(LineOf(*node), std::string(key) + " must be true or false");
    return value->get();
}

// A text; *line is where it is (unchanged when absent).
std::string Text(const toml::table& table, const char* key, const std::string& fallback, int* line = nullptr) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    const auto* value = node->as_string();
    if (value == nullptr) Fail(LineOf(*node), std::string(key) + " must be a text in quotes");
    // Callers start their line at 0 and take a value other than 0 to mean that the key is present.
    // That tells an empty text that was given from a key that was left out, which the returned
    // string alone cannot.
    if (line != nullptr) *line = LineOf(*node);
    return value->get();
}

// One of the words; the index of the one given.
int Choice(const toml::table& table, const char* key, std::initializer_list<const char*> words, int fallback) {
    // The result is a position in the list, and callers cast it to an enum or index an array with
    // it. The order of the words is therefore part of the meaning: reordering them in a call
    // changes what the map says.
    int line = 0;
    std::string text = Text(table, key, "", &line);
    if (line == 0) return fallback;
    int index = 0;
    std::string list;
    for (const char* word : words) {
        if (text == word) return index;
        list += (list.empty() ? "" : ", ") + std::string(word);
        ++index;
    }
    Fail(line, std::string(key) + " must be one of " + list + ", not '" + text + "'");
}

// The reference points into the parsed tree and is valid only as long as the root table lives.
const toml::table& TableAt(const toml::node& node, const std::string& what) {
    const toml::table* table = node.as_table();
    if (table == nullptr) Fail(LineOf(node), what + " must be a table");
    return *table;
}

// Integer only bounds the rate to 1 to 1000000; this list then decides, so 14400 passes the first
// check and fails the second.
constexpr uint32_t kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The whole table may be missing, and so may each key in it: every fallback is the value the map
// already holds, so the defaults stay in GatewayMap and are not repeated here.
void ReadGateway(const toml::table& root, GatewayMap* map) {
    const toml::node* node = root.get("gateway");
    if (node == nullptr) return;
    const toml::table& t = TableAt(*node, "[gateway]");
    OnlyKeys(t,
             {"listen", "response_timeout_ms", "retries", "diagnostics", "down_retry_ms", "down_retry_max_ms",
              "max_clients", "client_idle_ms", "paced", "inter_frame_gap_ms"},
             "[gateway]");
    int line = 0;
    std::string listen = Text(t, "listen", "", &line);
    if (line != 0) {
        std::string why;
        if (!ParseListen(listen, &map->listenHost, &map->listenPort, &why)) Fail(line, "listen: " + why);
    }
    map->responseTimeoutMs = static_cast<int>(Integer(t, "response_timeout_ms", 1, 32767, map->responseTimeoutMs));
    map->retries = static_cast<int>(Integer(t, "retries", 0, 126, map->retries));
    // The upper limit leaves room for the whole diagnostic block, so that its last register is
    // still at or below 65535.
    map->diagnosticsAddress =
        static_cast<int>(Integer(t, "diagnostics", 0, 65536 - kDiagCount, map->diagnosticsAddress));
    map->downRetryMs = static_cast<int>(Integer(t, "down_retry_ms", 10, 3600000, map->downRetryMs));
    map->downRetryMaxMs = static_cast<int>(Integer(t, "down_retry_max_ms", 10, 3600000, map->downRetryMaxMs));
    if (map->downRetryMaxMs < map->downRetryMs) {
        Fail(LineOf(*t.get("down_retry_max_ms")), "down_retry_max_ms must not be below down_retry_ms");
    }
    map->maxClients = static_cast<int>(Integer(t, "max_clients", 1, 1024, map->maxClients));
    map->clientIdleMs = static_cast<int>(Integer(t, "client_idle_ms", 100, 86400000, map->clientIdleMs));
    map->paced = Boolean(t, "paced", map->paced);
    map->interFrameGapMs = static_cast<int>(Integer(t, "inter_frame_gap_ms", 0, 32767, map->interFrameGapMs));
    if (map->paced && map->interFrameGapMs > 0) {
        Fail(LineOf(*t.get("inter_frame_gap_ms")),
             "inter_frame_gap_ms applies to back-to-back sending only: leave it out with paced = true");
    }
}

void ReadLines(const toml::table& root, GatewayMap* map) {
    const toml::node* node = root.get("lines");
    if (node == nullptr) Fail(1, "no [lines.NAME] table: name at least one serial line and its device");
    const toml::table& lines = TableAt(*node, "lines");
    for (auto&& [key, value] : lines) {
        std::string where = "[lines." + std::string(key.str()) + "]";
        const toml::table& t = TableAt(value, where);
        OnlyKeys(t, {"device", "baud", "data", "parity", "stop"}, where);
        MapLine line;
        line.name = std::string(key.str());
        // Kept for ApplyOverrides, which may still have to report this line after its table has
        // been read.
        line.sourceLine = LineOf(value);
        // An empty device is no mistake yet, since the command line may supply it; ApplyOverrides
        // makes the final check.
        line.device = Text(t, "device", "");
        // Stays 0 when baud is absent, but the default of 9600 is in the list, so the failure
        // below is reached only with a real position.
        int baudLine = 0;
        if (const toml::node* b = t.get("baud")) baudLine = LineOf(*b);
        line.baud = static_cast<uint32_t>(Integer(t, "baud", 1, 1000000, 9600));
        if (std::find(std::begin(kBauds), std::end(kBauds), line.baud) == std::end(kBauds)) {
            Fail(baudLine,
                 "baud must be one of 1200 2400 4800 9600 19200 38400 57600 115200, not " + std::to_string(line.baud));
        }
        line.dataBits = static_cast<int>(Integer(t, "data", 7, 8, 8));
        // Picks the letter at the chosen position: none gives 'n', odd gives 'o', even gives 'e'.
        // The letters and the words must stay in the same order.
        line.parity = "noe"[Choice(t, "parity", {"none", "odd", "even"}, 0)];
        line.stopBits = static_cast<int>(Integer(t, "stop", 1, 2, 1));
        // The position in this vector becomes the identity of the line: units store it as their
        // line index, so lines must not be reordered afterwards.
        map->lines.push_back(line);
    }
    if (map->lines.empty()) Fail(LineOf(*node), "[lines] names no line");
}

int LineIndex(const GatewayMap& map, const std::string& name) {
    for (size_t i = 0; i < map.lines.size(); ++i) {
        if (map.lines[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// Checks only that the key holds an array. Its elements are checked by the callers through
// TableAt, and an empty array passes, which is why ReadUnits tests for units at its end.
const toml::array& ArrayOfTables(const toml::table& root, const char* key, const char* what) {
    const toml::node* node = root.get(key);
    if (node == nullptr) Fail(1, std::string("no [[") + key + "]]: " + what);
    const toml::array* array = node->as_array();
    if (array == nullptr) Fail(LineOf(*node), std::string(key) + " must be written as [[" + key + "]] tables");
    return *array;
}

void ReadUnits(const toml::table& root, GatewayMap* map) {
    const toml::array& units = ArrayOfTables(root, "units", "give each Modbus unit id its line and station");
    // Pairs of line index and station. Station 5 may exist on two lines, but two unit ids for
    // station 5 on one line are refused.
    std::set<std::pair<int, int>> stations;
    for (const toml::node& node : units) {
        const toml::table& t = TableAt(node, "[[units]]");
        OnlyKeys(t, {"id", "line", "station"}, "[[units]]");
        MapUnit unit;
        unit.sourceLine = LineOf(node);
        if (t.get("id") == nullptr) Fail(unit.sourceLine, "[[units]] needs id, the Modbus unit id (1 to 247)");
        unit.id = static_cast<int>(Integer(t, "id", 0, 255, 0));
        // Looks only among the units already read, so of two equal ids the later one is reported,
        // with the line of the first.
        if (FindUnit(*map, unit.id) != nullptr) {
            Fail(LineOf(*t.get("id")), "unit id " + std::to_string(unit.id) + " is given twice (first at line " +
                                           std::to_string(FindUnit(*map, unit.id)->sourceLine) + ")");
        }
        int lineAt = 0;
        std::string lineName = Text(t, "line", "", &lineAt);
        // The line's name may be left out only when the map has exactly one line, as there is then
        // nothing to confuse; the unit gets index 0.
        if (lineAt == 0) {
            if (map->lines.size() != 1) {
                Fail(unit.sourceLine, "unit " + std::to_string(unit.id) + " needs line = \"NAME\": the map has " +
                                          std::to_string(map->lines.size()) + " lines");
            }
            unit.line = 0;
        } else {
            unit.line = LineIndex(*map, lineName);
            if (unit.line < 0)
                Fail(lineAt, "no line named '" + lineName + "' (give it a [lines." + lineName + "] table)");
        }
        // Without a station key the unit id doubles as the station number, so id = 7 alone means
        // station 7.
        unit.station = static_cast<int>(Integer(t, "station", 0, cli::kHighestStation, unit.id));
        if (!stations.insert({unit.line, unit.station}).second) {
            // Points to the station key if there is one. A number taken over from the id has no
            // place of its own, so the unit's entry is named instead.
            Fail(t.get("station") != nullptr ? LineOf(*t.get("station")) : unit.sourceLine,
                 "station " + std::to_string(unit.station) + " on line '" +
                     map->lines[static_cast<size_t>(unit.line)].name + "' already has a unit id");
        }
        map->units.push_back(unit);
    }
    if (map->units.empty()) Fail(1, "no [[units]]: give each Modbus unit id its line and station");
}

void ReadPolls(const toml::table& root, GatewayMap* map) {
    const toml::node* node = root.get("polls");
    // Polling is optional: without the table there are no groups, and a block that names one fails
    // in ReadBlocks.
    if (node == nullptr) return;
    const toml::table& polls = TableAt(*node, "polls");
    for (auto&& [key, value] : polls) {
        std::string where = "[polls." + std::string(key.str()) + "]";
        const toml::table& t = TableAt(value, where);
        OnlyKeys(t, {"period_ms", "max_age_ms"}, where);
        PollGroup group;
        group.name = std::string(key.str());
        group.sourceLine = LineOf(value);
        group.periodMs = static_cast<int>(Integer(t, "period_ms", 10, 3600000, 1000));
        // By default a value may be two periods old, so period_ms = 500 gives 1000 and one late or
        // missed poll does not at once make it too old.
        group.maxAgeMs = static_cast<int>(Integer(t, "max_age_ms", 1, 86400000, 2 * group.periodMs));
        map->polls.push_back(group);
    }
}

// The words stand in the order of ValueType's enumerators, and the cast goes both ways: the
// fallback becomes an index and the index a type. A new type must be added at the same position in
// both.
ValueType TypeChoice(const toml::table& t, const char* key, ValueType fallback) {
    return static_cast<ValueType>(Choice(t, key, {"u16", "s16", "u32", "s32", "f32"}, static_cast<int>(fallback)));
}

// "D100", "I20", "S0".
void ParseRegisterText(const std::string& text, int line, MapBlock* block) {
    // The size is tested first, so text[0] is read only when it exists. At most five characters
    // leave four digits, which keeps the number within 9999 and std::stoi within range; leading
    // zeros are allowed, so D0100 is D100.
    if (text.size() < 2 || (text[0] != 'D' && text[0] != 'I' && text[0] != 'S') ||
        !std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; }) || text.size() > 5) {
        Fail(line, "register must be D, I or S and a number from 0 to 9999 (D100, I20, S0), not '" + text + "'");
    }
    block->area = text[0] == 'D' ? Area::kWords : text[0] == 'I' ? Area::kBits : Area::kText;
    block->regAddress = std::stoi(text.substr(1));
    if (block->area == Area::kText && block->regAddress != 0) Fail(line, "the text area is S0 only");
}

// Checks a finished block against the rules and against the blocks accepted so far. It must run
// before the block is pushed, or the block would overlap itself.
void CheckBlock(const GatewayMap& map, const MapBlock& b, int line) {
    if (IsBitTable(b.table) && b.area != Area::kBits) {
        Fail(line, std::string(TableName(b.table)) + " map bits: register must be an I register");
    }
    if (!IsBitTable(b.table) && b.area == Area::kBits) {
        Fail(line, std::string(TableName(b.table)) + " registers map D registers (or S0 for input): not I");
    }
    if (b.area == Area::kText) {
        if (b.table != Table::kInputRegisters) Fail(line, "the text area S0 can be mapped to input registers only");
        if (b.count > 20)
            Fail(line, "the text area S0 is 20 registers (40 characters), not " + std::to_string(b.count));
    }
    // Values wider than one register must be mapped whole: with two registers per value, a count
    // of 6 holds three values and a count of 5 is refused.
    int perValue = ModbusElementsPerValue(b);
    if (b.count % perValue != 0) {
        Fail(line, "count " + std::to_string(b.count) + " is not a whole number of " + std::to_string(perValue) +
                       "-register values");
    }
    // The last register counts, not the one after it: ten from D9990 end at 9999 and pass, eleven
    // end at 10000 and fail. The text area has its own limit above.
    if (b.area != Area::kText && b.regAddress + ControllerElements(b) - 1 > 9999) {
        Fail(line, "the block runs past register 9999 of the controller (" + std::to_string(ControllerElements(b)) +
                       " from " + std::to_string(b.regAddress) + ")");
    }
    if (b.form.scale == 0.0) Fail(line, "scale must not be 0");
    for (const MapBlock& other : map.blocks) {
        // Each unit and each table has its own address space, so holding register 100 and input
        // register 100 do not collide.
        if (other.unit != b.unit || other.table != b.table) continue;
        // Two ranges overlap when each starts before the other ends. A block of 10 at 100 covers
        // 100 to 109: a new one at 110 passes, one at 109 fails.
        if (b.address < other.address + other.count && other.address < b.address + b.count) {
            Fail(line, std::string(TableName(b.table)) + " " + std::to_string(b.address) + "-" +
                           std::to_string(b.address + b.count - 1) + " of unit " + std::to_string(b.unit) +
                           " overlap the block at line " + std::to_string(other.sourceLine));
        }
    }
    // The unit is not compared here, so the diagnostic addresses are kept free among the input
    // registers of every unit. With the diagnostics at 1000, a block of 10 at 990 still fits and
    // one of 11 does not.
    if (b.table == Table::kInputRegisters && b.address < map.diagnosticsAddress + kDiagCount &&
        map.diagnosticsAddress < b.address + b.count) {
        Fail(line, "input registers " + std::to_string(b.address) + "-" + std::to_string(b.address + b.count - 1) +
                       " overlap the diagnostic block at " + std::to_string(map.diagnosticsAddress) + "-" +
                       std::to_string(map.diagnosticsAddress + kDiagCount - 1) +
                       " (move it with [gateway] diagnostics)");
    }
}

// One [[blocks]] table can yield several blocks. Everything but the unit is read once into a
// single MapBlock, which is then checked and stored for each unit listed.
void ReadBlocks(const toml::table& root, GatewayMap* map) {
    const toml::array& blocks = ArrayOfTables(root, "blocks", "map Modbus addresses to controller registers");
    for (const toml::node& node : blocks) {
        const toml::table& t = TableAt(node, "[[blocks]]");
        int line = LineOf(node);
        OnlyKeys(t,
                 {"unit", "units", "table", "address", "count", "register", "type", "modbus_type", "word_order",
                  "modbus_word_order", "byte_order", "scale", "offset", "poll", "max_age_ms", "writable"},
                 "[[blocks]]");
        MapBlock block;
        block.sourceLine = line;
        std::vector<int> units;
        if (const toml::node* one = t.get("unit")) {
            if (t.get("units") != nullptr) Fail(line, "give unit or units, not both");
            units.push_back(static_cast<int>(Integer(t, "unit", 0, 255, 0)));
            (void)one;
        } else if (const toml::node* many = t.get("units")) {
            const toml::array* list = many->as_array();
            if (list == nullptr || list->empty()) Fail(LineOf(*many), "units must be a list of unit ids: [1, 2, 3]");
            for (const toml::node& id : *list) {
                const auto* value = id.as_integer();
                if (value == nullptr) Fail(LineOf(*many), "units must be a list of unit ids: [1, 2, 3]");
                units.push_back(static_cast<int>(value->get()));
            }
        } else {
            Fail(line, "[[blocks]] needs unit = N or units = [N, ...]");
        }
        for (int unit : units) {
            // Needs the units to have been read already; a block for an undeclared unit would have
            // no line or station to be read from.
            if (FindUnit(*map, unit) == nullptr) {
                Fail(line, "unit " + std::to_string(unit) + " has no [[units]] entry");
            }
        }
        if (t.get("table") == nullptr)
            Fail(line, "[[blocks]] needs table = \"holding\", \"input\", \"coils\" or \"discrete\"");
        // Runs parallel to the words in the Choice call below, so the order of the Table
        // enumerators does not matter but the order of these two lists does.
        static const Table kTables[] = {Table::kHoldingRegisters, Table::kInputRegisters, Table::kCoils,
                                        Table::kDiscreteInputs};
        block.table = kTables[Choice(t, "table", {"holding", "input", "coils", "discrete"}, 0)];
        if (t.get("address") == nullptr) Fail(line, "[[blocks]] needs address, the first Modbus address (0 to 65535)");
        block.address = static_cast<int>(Integer(t, "address", 0, 65535, 0));
        if (t.get("count") == nullptr) Fail(line, "[[blocks]] needs count, the number of Modbus registers or bits");
        // The limit depends on the address, so that the block ends at 65535 at the latest: from
        // 65530 at most 6 are allowed. The address must therefore be read first.
        block.count = static_cast<int>(Integer(t, "count", 1, 65536 - block.address, 0));
        int regLine = 0;
        std::string reg = Text(t, "register", "", &regLine);
        if (regLine == 0) Fail(line, "[[blocks]] needs register, the first controller register (D0, I0, S0)");
        ParseRegisterText(reg, regLine, &block);
        if (block.area == Area::kWords) {
            block.form.controller = TypeChoice(t, "type", ValueType::kU16);
            // Clients see the controller's own type unless modbus_type says otherwise, so type =
            // "s16" alone gives s16 on both sides.
            block.form.modbus = TypeChoice(t, "modbus_type", block.form.controller);
            // The cast relies on WordOrder listing high-first before low-first, as the words here
            // do.
            block.form.controllerOrder =
                static_cast<WordOrder>(Choice(t, "word_order", {"high-first", "low-first"}, 0));
            block.form.modbusOrder =
                static_cast<WordOrder>(Choice(t, "modbus_word_order", {"high-first", "low-first"}, 0));
            block.form.swapBytes = Choice(t, "byte_order", {"big", "little"}, 0) == 1;
            block.form.scale = Number(t, "scale", 1.0);
            block.form.offset = Number(t, "offset", 0.0);
        } else {
            // Bits and text have no number to convert, so these keys are refused; ignoring them
            // would leave the user believing that a scale is applied.
            for (const char* key : {"type", "modbus_type", "word_order", "modbus_word_order", "scale", "offset"}) {
                if (const toml::node* n = t.get(key)) {
                    Fail(LineOf(*n), std::string(key) + " applies to D registers only");
                }
            }
            if (block.area == Area::kText) block.form.swapBytes = Choice(t, "byte_order", {"big", "little"}, 0) == 1;
        }
        int pollLine = 0;
        std::string poll = Text(t, "poll", "", &pollLine);
        if (pollLine != 0) {
            for (size_t i = 0; i < map->polls.size(); ++i) {
                // Stores the position in map->polls, which the worker uses to find the period. The
                // check after the loop relies on block.poll being negative until a name matches.
                if (map->polls[i].name == poll) block.poll = static_cast<int>(i);
            }
            if (block.poll < 0)
                Fail(pollLine, "no poll group named '" + poll + "' (give it a [polls." + poll + "] table)");
        }
        // The nearest setting wins: the block's own max_age_ms, then that of its poll group, then
        // the default in MapBlock. A block may also give 0, which a poll group may not.
        int fallbackAge = block.poll >= 0 ? map->polls[static_cast<size_t>(block.poll)].maxAgeMs : block.maxAgeMs;
        block.maxAgeMs = static_cast<int>(Integer(t, "max_age_ms", 0, 86400000, fallbackAge));
        // Tables a client can write are writable unless the map says writable = false; the text
        // area never is.
        bool writableTable = IsWritableTable(block.table) && block.area != Area::kText;
        block.writable = Boolean(t, "writable", writableTable);
        // Can be true only when the key is present, because an absent key makes both values equal.
        // The lookup of its position below therefore finds a node.
        if (block.writable && !writableTable) {
            Fail(LineOf(*t.get("writable")), std::string(TableName(block.table)) + " cannot be written by a client");
        }
        // Each copy is checked after the one before it has been stored, so units = [1, 1] fails as
        // an overlap of the block with itself.
        for (int unit : units) {
            block.unit = unit;
            CheckBlock(*map, block, line);
            map->blocks.push_back(block);
        }
    }
}

// Runs after the file has been read, so the command line wins over it. Its own mistakes carry line
// -1, while a device still missing is reported at the line's table.
void ApplyOverrides(const MapOverrides& overrides, GatewayMap* map) {
    if (!overrides.listen.empty()) {
        std::string why;
        if (!ParseListen(overrides.listen, &map->listenHost, &map->listenPort, &why)) {
            throw MapError{-1, "--listen " + overrides.listen + ": " + why};
        }
    }
    for (const auto& [name, device] : overrides.devices) {
        int index = 0;
        if (name.empty()) {
            // A path without a name is clear only when there is one line; index then stays 0.
            if (map->lines.size() != 1) {
                throw MapError{-1, "--device " + device + ": the map has " + std::to_string(map->lines.size()) +
                                       " lines; say which: --device LINE=PATH"};
            }
        } else {
            index = LineIndex(*map, name);
            if (index < 0)
                throw MapError{-1, "--device " + name + "=" + device + ": the map has no line '" + name + "'"};
        }
        if (device.empty()) throw MapError{-1, "--device: the path is empty"};
        map->lines[static_cast<size_t>(index)].device = device;
    }
    // Goes over all lines, not only those overridden, since this is the first point at which a
    // missing device is final.
    for (const MapLine& line : map->lines) {
        if (line.device.empty()) {
            Fail(line.sourceLine, "line '" + line.name +
                                      "' has no device: give device = \"/dev/ttyUSB0\" or --device " +
                                      (map->lines.size() == 1 ? std::string("PATH") : line.name + "=PATH"));
        }
    }
}

}  // namespace

// Splits HOST:PORT and writes host and port only after both have passed, so a refused text leaves
// them as they were.
bool ParseListen(const std::string& text, std::string* host, int* port, std::string* why) {
    // The last colon separates the port, because an IPv6 host has colons of its own: [::1]:502
    // gives the host ::1 and the port 502.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        *why = "give HOST:PORT, e.g. 0.0.0.0:502";
        return false;
    }
    std::string h = text.substr(0, colon);
    std::string p = text.substr(colon + 1);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    // The length and digit tests come before std::stoi, which would throw on an empty, non-numeric
    // or far too long text. Port 0 is accepted, and an empty host, as in :502, becomes 0.0.0.0.
    if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(p) > 65535) {
        *why = "the port must be a number from 0 to 65535, not '" + p + "'";
        return false;
    }
    *host = h.empty() ? "0.0.0.0" : h;
    *port = std::stoi(p);
    return true;
}

bool LoadMapText(const std::string& text, const std::string& path, const MapOverrides& overrides, GatewayMap* map,
                 std::string* error) {
    // Everything is built in a local map and moved to the caller at the end, so a failed load
    // leaves *map untouched.
    GatewayMap result;
    result.path = path;
    try {
        toml::table root = toml::parse(text, path);
        OnlyKeys(root, {"gateway", "lines", "units", "polls", "blocks"}, "the map file");
        ReadGateway(root, &result);
        ReadLines(root, &result);
        ReadUnits(root, &result);
        ReadPolls(root, &result);
        // Must follow the gateway, units and polls sections, since it checks each block against
        // what they put into the result.
        ReadBlocks(root, &result);
        ApplyOverrides(overrides, &result);
    } catch (const toml::parse_error& failure) {
        *error = path + ":" + std::to_string(failure.source().begin.line) + ": " + std::string(failure.description());
        return false;
    } catch (const MapError& failure) {
        *error = failure.line < 0 ? failure.reason : path + ":" + std::to_string(failure.line) + ": " + failure.reason;
        return false;
    }
    *map = std::move(result);
    return true;
}

bool LoadMapFile(const std::string& path, const MapOverrides& overrides, GatewayMap* map, std::string* error) {
    // An empty file opens and parses without complaint; it fails later, in ReadLines, for want of
    // a [lines.NAME] table.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read the map file '" + path + "': check its name and that you may read it";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return LoadMapText(text.str(), path, overrides, map, error);
}

}  // namespace kaltry::gateway

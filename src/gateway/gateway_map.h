// The gateway's map: what the TOML map file says, checked. The serial
// lines and their settings, the Modbus unit ids and the line and station
// each stands for, the blocks of Modbus addresses and the controller
// registers behind them, the poll groups, and the server's settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kaltry::gateway {

// The four Modbus data tables.
enum class Table : uint8_t { kCoils, kDiscreteInputs, kHoldingRegisters, kInputRegisters };

// The controller's register areas: words ("D"), bits ("I"), the
// information text ("S", 40 characters, two to a Modbus register).
enum class Area : uint8_t { kWords, kBits, kText };

// How one value is held: 16 or 32 bits, signed or not, or an IEEE 754
// single (32 bits).
enum class ValueType : uint8_t { kU16, kS16, kU32, kS32, kF32 };

enum class WordOrder : uint8_t { kHighFirst, kLowFirst };

// How a block's values go from the controller's registers to Modbus
// registers: Modbus value = controller value * scale + offset.
struct ValueForm {
    ValueType controller = ValueType::kU16;
    ValueType modbus = ValueType::kU16;
    WordOrder controllerOrder = WordOrder::kHighFirst;  // of a 32-bit value in two D registers
    WordOrder modbusOrder = WordOrder::kHighFirst;      // of a 32-bit value in two Modbus registers
    bool swapBytes = false;                             // each Modbus register little-endian
    double scale = 1.0;
    double offset = 0.0;
};

struct MapLine {
    std::string name;
    std::string device;
    uint32_t baud = 9600;
    int dataBits = 8;
    char parity = 'n';  // n, o, e
    int stopBits = 1;
    int sourceLine = 0;  // where the map file names it
};

struct MapUnit {
    int id = 0;       // the Modbus unit id, 1 to 247
    int line = 0;     // index into GatewayMap::lines
    int station = 0;  // the controller's station number
    int sourceLine = 0;
};

struct PollGroup {
    std::string name;
    int periodMs = 1000;
    int maxAgeMs = 2000;
    int sourceLine = 0;
};

struct MapBlock {
    int unit = 0;  // the Modbus unit id
    Table table = Table::kHoldingRegisters;
    int address = 0;  // first Modbus address
    int count = 0;    // Modbus registers or bits
    Area area = Area::kWords;
    int32_t regAddress = 0;  // first controller register
    ValueForm form;
    int poll = -1;        // index into GatewayMap::polls, -1: read when asked
    int maxAgeMs = 1000;  // how old a cached value may be when served
    bool writable = true;
    int sourceLine = 0;
};

struct GatewayMap {
    std::string path;
    std::string listenHost = "0.0.0.0";
    int listenPort = 502;
    int responseTimeoutMs = 300;  // the driver's, for every line
    int retries = 1;
    int diagnosticsAddress = 9000;  // each unit's diagnostic input registers
    int downRetryMs = 1000;         // first back-off for a station that is down
    int downRetryMaxMs = 30000;
    int maxClients = 64;
    int clientIdleMs = 60000;  // a client that sends nothing that long is closed
    // How the driver sends (its BackToBack and InterFrameGap, for every
    // line): the next frame as soon as an exchange ends, after the gap, or
    // paced by the poll tick, one frame per 100 ms.
    bool paced = false;
    int interFrameGapMs = 0;
    std::vector<MapLine> lines;
    std::vector<MapUnit> units;
    std::vector<PollGroup> polls;
    std::vector<MapBlock> blocks;
};

// The diagnostic block of a unit: input registers from diagnosticsAddress.
enum DiagnosticRegister : int {
    kDiagUp = 0,            // 1 up, 0 down
    kDiagFrames = 1,        // two registers, high word first
    kDiagTimeouts = 3,      // two registers
    kDiagBadChecksums = 5,  // two registers
    kDiagErAnswers = 7,     // two registers
    kDiagLastErCode = 9,    // 0: none yet
    kDiagResponseMs = 10,   // of the latest answer
    kDiagLineUp = 11,       // 1: the station's line is open
    kDiagCount = 12,
};

// Registers per value on each side.
int RegistersOf(ValueType type);
// Controller elements (D registers, bits) per value of a block.
int ControllerElementsPerValue(const MapBlock& block);
// Modbus elements per value of a block.
int ModbusElementsPerValue(const MapBlock& block);
// Controller elements the whole block covers.
int ControllerElements(const MapBlock& block);

bool IsBitTable(Table table);
bool IsWritableTable(Table table);
const char* TableName(Table table);  // "holding", "input", "coils", "discrete"
const MapUnit* FindUnit(const GatewayMap& map, int unitId);

}  // namespace kaltry::gateway

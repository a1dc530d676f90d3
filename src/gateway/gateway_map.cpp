/*
 * Works out how many elements a map block takes on the Modbus side and on the controller side,
 * names and classifies the Modbus tables, and finds a unit by its id.
 */
#include "gateway/gateway_map.h"

namespace kaltry::gateway {

int RegistersOf(ValueType type) { return type == ValueType::kU16 || type == ValueType::kS16 ? 1 : 2; }

int ControllerElementsPerValue(const MapBlock& block) {
    return block.area == Area::kWords ? RegistersOf(block.form.controller) : 1;
}

int ModbusElementsPerValue(const MapBlock& block) {
    return block.area == Area::kWords ? RegistersOf(block.form.modbus) : 1;
}

int ControllerElements(const MapBlock& block) {
    if (block.area == Area::kText) return 1;  // the one text read
    // The division comes first, so only whole values count: 10 Modbus registers of kF32 over kU16
    // words are 5 values and 5 D registers.
    return block.count / ModbusElementsPerValue(block) * ControllerElementsPerValue(block);
}

bool IsBitTable(Table table) { return table == Table::kCoils || table == Table::kDiscreteInputs; }

bool IsWritableTable(Table table) { return table == Table::kCoils || table == Table::kHoldingRegisters; }

const char* TableName(Table table) {
    switch (table) {
        case Table::kCoils: return "coils";
        case Table::kDiscreteInputs: return "discrete";
        case Table::kHoldingRegisters: return "holding";
        case Table::kInputRegisters: return "input";
    }
    return "?";
}

const MapUnit* FindUnit(const GatewayMap& map, int unitId) {
    for (const MapUnit& unit : map.units) {
        // Points into map.units, so it holds only while that vector is unchanged.
        if (unit.id == unitId) return &unit;
    }
    return nullptr;
}

}  // namespace kaltry::gateway

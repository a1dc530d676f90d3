#include "port/port_table.h"

namespace kaltry {

PortRecord* portTable[portLimit] = {};

PortRecord* PortAt(int32_t index) {
    if (index < 0 || index >= portLimit) return nullptr;
    return portTable[index];
}

}  // namespace kaltry

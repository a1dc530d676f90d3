// Reading the gateway's map file (TOML, with toml++) into a GatewayMap,
// every setting checked. A mistake is refused with the file, the line and
// the reason: "plant.toml:12: count must be 1 to 65536, not 0".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gateway/gateway_map.h"

namespace kaltry::gateway {

// What the command line puts in place of the map's own settings.
struct MapOverrides {
    std::string listen;  // "HOST:PORT", "" for the map's
    // --device [LINE=]PATH: the line's name ("" when the map has one line)
    // and the device.
    std::vector<std::pair<std::string, std::string>> devices;
};

// False with the reason in *error.
bool LoadMapFile(const std::string& path, const MapOverrides& overrides, GatewayMap* map, std::string* error);
// The same from text (for tests); `path` names it in messages.
bool LoadMapText(const std::string& text, const std::string& path, const MapOverrides& overrides, GatewayMap* map,
                 std::string* error);

// "HOST:PORT" (HOST may be empty, a name, an IPv4 address or [IPv6]).
bool ParseListen(const std::string& text, std::string* host, int* port, std::string* why);

}  // namespace kaltry::gateway

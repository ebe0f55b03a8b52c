#pragma once
// The host's side of the sensor channel "ORVSENS" for the test host.

#include <cstdint>
#include <string>
#include <vector>

namespace testhost::sensor {

using Bytes = std::vector<uint8_t>;

// {u16 size with the 4-byte header, u16 command} + body.
Bytes Packet(uint16_t command, const Bytes& body = {});
// A capability list at 4 of 6-byte blocks {6, id, value}.
Bytes BindRequest(const std::vector<std::pair<uint16_t, uint16_t>>& blocks);
Bytes BindCommit();
Bytes LocationRequest(uint8_t flags);
Bytes StateQuery(uint16_t type);
Bytes SetInterval(uint8_t kind, uint32_t milliseconds);
Bytes SetAccuracy(uint8_t mode);

struct Location {
  double latitude, longitude;
  uint64_t altitude;
  double horizontalAccuracy, verticalAccuracy;
  uint8_t accuracy;
};
// A client location record (command 7, 45 bytes); false when malformed.
bool ReadLocation(const Bytes& packet, Location* out);
// The six texts of an address record (command 9); false when malformed.
bool ReadAddress(const Bytes& packet, std::vector<std::string>* texts);

}  // namespace testhost::sensor

#pragma once
// The host's side of the transparent-UI channel "ORVTUI" for the test host.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testhost::tui {

using Bytes = std::vector<uint8_t>;

// {u16 payload length, command, 0, payload}
Bytes Packet(uint8_t command, const Bytes& payload);
// A capability list holding capability 1 with `flag`, or no block.
Bytes BindRequest(bool withCapability, uint8_t flag);
Bytes BindCommit(uint8_t flag);
// A status record: block A (20 bytes and its text), block B of `kindB`
// carrying `message`, and block C (12 bytes, kind 2) when asked.
Bytes StatusRecord(const std::string& aText, const std::string& message, uint8_t kindB = 1, bool withC = true);
Bytes Status(const Bytes& record);

}  // namespace testhost::tui

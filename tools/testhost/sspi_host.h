#pragma once
// The host's side of the SSPI channel "ORVSSPI" for the test host: message
// headers and data, and the client's messages read back.

#include <cstdint>
#include <vector>

namespace testhost::sspi {

using Bytes = std::vector<uint8_t>;

// The 6-byte header {u32 length, command, 0}; length 0 is the stop header.
Bytes Header(uint32_t length, uint8_t command);
// The client's stream of channel writes split into messages
// {command, data}; a stop header gives command 0xFF and no data. False when
// malformed.
struct Message {
  uint8_t command;
  Bytes data;
};
bool SplitMessages(const std::vector<Bytes>& writes, std::vector<Message>* out);
// The 16-byte Bind Response data.
Bytes BindResponseData();

}  // namespace testhost::sspi

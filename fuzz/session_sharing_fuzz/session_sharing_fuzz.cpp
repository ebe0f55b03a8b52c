// The session-sharing request: an application's name and command line (the
// input, split at its first NUL) made into the launch request that the
// request handler hands the winstation driver (CreateLaunchRequest), then
// that record, and the raw input as a record too, through the seamless
// driver's command of set-information classes 20 and 26, which reads it
// back and queues the packets for the host; the queue is drained.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "channels/twi/twi.h"
#include "engine/core/request_layer.h"
#include "engine/core/session_sharing.h"

namespace {

void command(uint32_t infoClass, std::vector<uint8_t> record) {
  VdInformation info{infoClass, record.empty() ? nullptr : record.data(), uint32_t(record.size()), 0};
  (void)TwiDriverSetInformation(nullptr, &info);
  std::vector<uint8_t> out(kTwiQueueLimit + 64);
  for (int i = 0; i < 64 && TwiDrainOutput(out.data()) != 0; ++i) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RXPEngSession engine{};
  if (size > 8192) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t nul = text.find('\0');
  std::string name = text.substr(0, nul);
  std::string line = nul == std::string::npos ? "" : text.substr(nul + 1);
  line = line.substr(0, line.find('\0'));
  std::vector<uint8_t> request = CreateLaunchRequest(name, line);
  if (!request.empty()) {
    // The record says what it holds: kind 21, the data length, the texts at
    // their offsets, each ended by its NUL.
    if (request.size() < 24 || base::loadLe32(request.data()) != 21 ||
        base::loadLe32(request.data() + 4) != request.size() - 8)
      std::abort();
    uint16_t nameAt = base::loadLe16(request.data() + 12), lineAt = base::loadLe16(request.data() + 14);
    if (std::strncmp(reinterpret_cast<const char*>(request.data() + 8 + nameAt), name.c_str(), name.size() + 1) != 0)
      std::abort();
    if (!line.empty() &&
        std::strncmp(reinterpret_cast<const char*>(request.data() + 8 + lineAt), line.c_str(), line.size() + 1) != 0)
      std::abort();
  }
  Twi_resetForTest();
  if (SeamlessLoad(&Twi_channel().context, &engine, 1) != 0) return 0;
  Twi_channel().registered = 1;
  command(20, request);
  command(26, std::vector<uint8_t>(data, data + size));
  command(20, std::vector<uint8_t>(data, data + size));
  Twi_resetForTest();
  return 0;
}

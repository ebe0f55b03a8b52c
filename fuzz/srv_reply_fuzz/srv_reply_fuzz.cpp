// A DNS reply as a name server might send it for account discovery: parsed
// by c-ares into SRV records, one chosen (the first input byte steers the
// weighted draw) and turned into a server address, which must stay a plain
// host with at most a scheme and a port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/discovery/srv_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t draw = data[0];
  auto records = parseSrvReply(data + 1, int(size - 1));
  if (!records) return 0;
  auto chosen = chooseSrvRecord(*records, [draw](uint32_t bound) { return draw % (bound + 1); });
  if (records->empty() != !chosen) std::abort();
  if (!chosen) return 0;
  uint16_t best = chosen->priority;
  for (auto& r : *records)
    if (r.priority < best) std::abort();  // the lowest priority always wins
  auto address = serverAddressForSrvRecord(*chosen);
  if (!address) return 0;
  std::string rest = *address;
  if (rest.rfind("https://", 0) == 0) rest = rest.substr(8);
  else if (rest.rfind("http://", 0) == 0) rest = rest.substr(7);
  for (char c : rest)
    if (c == '/' || c == '@' || c == '?' || c == '#' || c == ' ' || c == '\\') std::abort();
  return 0;
}

// Capability lists: the wire form {0, count, u16 offset} with blocks
// {u16 length, u16 id, data}, little-endian, and the client's own blocks.

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "runtime/driver/engine_calls.h"
#include "runtime/driver/status.h"
#include "runtime/host_timezone.h"
#include "runtime/log/trace.h"
#include "transport/socket_stack.h"
#include "transport/tls/ssl_socket.h"
#include "wd/wdrxp/wd.h"

void AddCapabilityBlock(CapabilityList* list, uint16_t id, const uint8_t* data, uint16_t dataLength) {
  uint16_t len = uint16_t(4 + dataLength);
  size_t at = list->blocks.size();
  list->blocks.resize(at + len);
  base::storeLe16(&list->blocks[at], len);
  base::storeLe16(&list->blocks[at + 2], id);
  if (dataLength) std::memcpy(&list->blocks[at + 4], data, dataLength);
  list->count++;
}

uint16_t CapabilityListToSend(const CapabilityList* list, uint8_t* out, uint16_t maxBlocks, uint16_t maxBytes) {
  size_t pos = 4, at = 0;
  uint16_t copied = 0;
  for (uint16_t i = 0; i < list->count && at + 4 <= list->blocks.size(); ++i) {
    uint16_t len = base::loadLe16(&list->blocks[at]);
    if (maxBlocks && copied >= maxBlocks) break;
    if (maxBytes && pos + len > maxBytes) break;
    if (out) std::memcpy(out + pos, &list->blocks[at], len);
    pos += len;
    at += len;
    ++copied;
  }
  if (out) {
    out[0] = 0;
    out[1] = uint8_t(copied);
    base::storeLe16(out + 2, 4);
  }
  return uint16_t(pos);
}

int32_t ReadCapabilityList(CapabilityList** out, const uint8_t* wire, uint16_t length) {
  *out = nullptr;
  if (!wire || length <= 3) return CLIENT_ERROR;
  uint16_t offset = base::loadLe16(wire + 2);
  if (offset > length) return CLIENT_ERROR;
  auto* list = new (std::nothrow) CapabilityList;
  if (!list) return CLIENT_ERROR_NO_MEMORY;
  list->blocks.assign(wire + offset, wire + length);
  list->count = wire[1];
  *out = list;
  return 0;
}

int GetCapabilityBlock(const CapabilityList* list, uint16_t id, uint8_t* out, uint16_t* length) {
  if (!list) return 0;
  size_t at = 0;
  for (uint16_t i = 0; i < list->count && at + 4 <= list->blocks.size(); ++i) {
    uint16_t len = base::loadLe16(&list->blocks[at]);
    if (len < 4 || at + len > list->blocks.size()) return 0;
    if (base::loadLe16(&list->blocks[at + 2]) == id) {
      if (!out || !length || *length == 0) {
        if (length) *length = len;
        return 1;
      }
      uint16_t n = std::min<uint16_t>(*length, len);
      std::memcpy(out, &list->blocks[at], n);
      *length = n;
      return 1;
    }
    at += len;
  }
  return 0;
}

void FreeCapabilityList(CapabilityList** list) {
  delete *list;
  *list = nullptr;
}

int32_t ConstructWdCapabilities(WdData* wd) {
  if (wd->ownCaps) return 0;
  auto* list = new (std::nothrow) CapabilityList;
  if (!list) return CLIENT_ERROR_NO_MEMORY;
  list->blocks.reserve(1024);
  AddCapabilityBlock(list, 5, nullptr, 0);
  uint8_t b[12] = {};
  uint16_t delay = uint16_t(Eng_calls().getProfileInt("Server", "ChannelMonitorDelay", 20));
  base::storeLe16(b, 1);
  base::storeLe16(b + 2, delay);
  base::storeLe32(b + 4, delay ? 2 : 0);
  base::storeLe16(b + 8, uint16_t(Eng_calls().getProfileInt("Server", "ZLAutoHiLimit", 250)));
  base::storeLe16(b + 10, uint16_t(Eng_calls().getProfileInt("Server", "ZLAutoLowLimit", 150)));
  AddCapabilityBlock(list, 6, b, 12);
  std::memset(b, 0, sizeof b);
  base::storeLe16(b, wd->timing ? wd->timing->tlsOverhead : uint16_t(SSLGetCachedSessionPacketOverhead()));
  AddCapabilityBlock(list, 17, b, 2);
  base::storeLe16(b, 1);
  base::storeLe32(b + 4, CGP_IsEnabled() ? 4 : 0);
  AddCapabilityBlock(list, 15, b, 12);
  std::memset(b, 0, sizeof b);
  base::storeLe32(b, 15);
  AddCapabilityBlock(list, 16, b, 8);
  std::memset(b, 0, sizeof b);
  uint16_t drive = 0;
  long readAhead = Eng_calls().getProfileInt("ClientDrive", "MaxReadAheadK", 192);
  if (Eng_calls().getProfileBool("ClientDrive", "EnableReadAhead", 1) && readAhead > 0) {
    drive |= 0x1;
    base::storeLe16(b + 2, uint16_t(readAhead));
  }
  if (Eng_calls().getProfileBool("ClientDrive", "EnableAsyncWrites", 1)) drive |= 0x2;
  if (Eng_calls().getProfileBool("ClientDrive", "EnableDirectoryCaching", 1)) drive |= 0x4;
  base::storeLe16(b, drive);
  AddCapabilityBlock(list, 25, b, 4);
  std::vector<uint8_t> tz38, tz8;
  if (BuildTimeZoneBlocks(&tz38, &tz8)) {
    AddCapabilityBlock(list, 38, tz38.data() + 4, uint16_t(tz38.size() - 4));
    AddCapabilityBlock(list, 8, tz8.data() + 4, uint16_t(tz8.size() - 4));
  }
  uint8_t cookie[8];
  ConstructCookieCapability(cookie);
  AddCapabilityBlock(list, 10, cookie + 4, 4);
  if (wd->encryptedCredentials) {
    b[0] = 2;
    AddCapabilityBlock(list, 18, b, 2);
  }
  if (wd->extendedKeyboard) {
    std::memset(b, 0, sizeof b);
    base::storeLe16(b, 2);
    base::storeLe16(b + 2, 1);
    AddCapabilityBlock(list, 20, b, 4);
  }
  wd->ownCaps = list;
  return 0;
}

namespace {

// A zero-terminated name padded to an even length, cut to fit `room` bytes.
void appendName(std::vector<uint8_t>& block, const char* name, size_t room) {
  if (room < 2) return;
  size_t n = std::min(strnlen(name, 255), room - 1);
  if ((n + 1) % 2) {
    if (n + 2 > room) --n;
  }
  block.insert(block.end(), name, name + n);
  block.push_back(0);
  if (block.size() % 2) block.push_back(0);
}

void storeDate(uint8_t* at, const TimeTransition& t) {
  const uint16_t v[8] = {t.year, t.month, t.dayOfWeek, t.week, t.hour, t.minute, t.second, t.milliseconds};
  for (int i = 0; i < 8; ++i) base::storeLe16(at + 2 * i, v[i]);
}

std::vector<uint8_t> timeZoneBlock(const ClientTimeZoneInfo& tz, uint16_t id, const std::string& keyName) {
  const bool dynamic = id == 38;
  const size_t namesAt = dynamic ? 72 : 68;
  std::vector<uint8_t> b(namesAt, 0);
  base::storeLe32(&b[4], 1);
  base::storeLe32(&b[8], uint32_t(tz.kind));
  base::storeLe32(&b[12], uint32_t(tz.bias));
  storeDate(&b[18], tz.standardDate);
  base::storeLe32(&b[36], uint32_t(tz.standardBias));
  storeDate(&b[42], tz.daylightDate);
  base::storeLe32(&b[60], uint32_t(tz.daylightBias));
  if (dynamic) base::storeLe16(&b[64], 2);
  const size_t limit = dynamic ? 200 : 255;
  base::storeLe16(&b[16], uint16_t(b.size()));
  appendName(b, tz.standardName, dynamic ? 126 : limit);
  base::storeLe16(&b[40], uint16_t(b.size()));
  appendName(b, tz.daylightName, namesAt + limit - b.size());
  if (dynamic && !keyName.empty() && b.size() + 2 <= namesAt + limit) {
    base::storeLe16(&b[66], uint16_t(b.size()));
    appendName(b, keyName.c_str(), namesAt + limit - b.size());
  }
  base::storeLe16(&b[0], uint16_t(b.size()));
  base::storeLe16(&b[2], id);
  return b;
}

}  // namespace

bool BuildTimeZoneBlocks(std::vector<uint8_t>* block38, std::vector<uint8_t>* block8) {
  ClientTimeZoneInfo tz{};
  if (Host_getTimeZoneInfo(&tz) != 0) return false;
  std::string key = Host_windowsZoneName(Host_defaultTimeZoneName());
  *block38 = timeZoneBlock(tz, 38, key);
  *block8 = timeZoneBlock(tz, 8, key);
  return true;
}

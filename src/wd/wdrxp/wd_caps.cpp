// Capability lists: the wire form {0, count, u16 offset} with blocks
// {u16 length, u16 id, data}, little-endian, and the client's own blocks.

#include <cstring>

#include "base/bytes.h"
#include "engine/ncs.h"
#include "engine/status.h"
#include "engine/trace.h"
#include "transport/socket_stack.h"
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
  uint16_t delay = uint16_t(EngGetProfileInt("Server", "ChannelMonitorDelay", 20));
  base::storeLe16(b, 1);
  base::storeLe16(b + 2, delay);
  base::storeLe32(b + 4, delay ? 2 : 0);
  base::storeLe16(b + 8, uint16_t(EngGetProfileInt("Server", "ZLAutoHiLimit", 250)));
  base::storeLe16(b + 10, uint16_t(EngGetProfileInt("Server", "ZLAutoLowLimit", 150)));
  AddCapabilityBlock(list, 6, b, 12);
  std::memset(b, 0, sizeof b);
  AddCapabilityBlock(list, 17, b, 2);  // no TLS record overhead known to this layer
  base::storeLe16(b, 1);
  base::storeLe32(b + 4, CGP_IsEnabled() ? 4 : 0);
  AddCapabilityBlock(list, 15, b, 12);
  std::memset(b, 0, sizeof b);
  base::storeLe32(b, 15);
  AddCapabilityBlock(list, 16, b, 8);
  std::memset(b, 0, sizeof b);
  uint16_t drive = 0;
  long readAhead = EngGetProfileInt("ClientDrive", "MaxReadAheadK", 192);
  if (EngGetProfileBool("ClientDrive", "EnableReadAhead", 1) && readAhead > 0) {
    drive |= 0x1;
    base::storeLe16(b + 2, uint16_t(readAhead));
  }
  if (EngGetProfileBool("ClientDrive", "EnableAsyncWrites", 1)) drive |= 0x2;
  if (EngGetProfileBool("ClientDrive", "EnableDirectoryCaching", 1)) drive |= 0x4;
  base::storeLe16(b, drive);
  AddCapabilityBlock(list, 25, b, 4);
  std::memset(b, 0, sizeof b);
  AddCapabilityBlock(list, 10, b, 4);
  if (wd->encryptedCredentials) {
    b[0] = 2;
    AddCapabilityBlock(list, 18, b, 2);
  }
  wd->ownCaps = list;
  return 0;
}

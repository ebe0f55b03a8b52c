// The control channel: bind exchange, launch requests and results, keyboard
// commands; the generic channels ride on the same driver (ctl_generic.cpp).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "channels/ctl/ctl.h"
#include "channels/vd/vd_helpers.h"
#include "engine/core/engine_object.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceCtl = 0x800;
constexpr uint16_t kCapListSize = 512;
constexpr size_t kDiagnosticSize = 50;
constexpr size_t kCommandLineLimit = 16998;
constexpr size_t kProfileText = 270;

enum : uint8_t {
  kBindRequest = 0,
  kBindResponse = 1,
  kBindCommit = 2,
  kLaunchRequest = 3,
  kLaunchResult = 4,
  kKeyboard = 7,
  kNoOperation = 9,
};

struct CapBlock {
  bool present = false;
  std::vector<uint8_t> bytes;  // the host's block, header included
};

struct CtlState {
  uint16_t channel = 0;
  VdFramedQueue queue;
  bool launchPending = false;
  bool notCommitted = true;
  CapBlock committed[6];
  char diagnostic[kDiagnosticSize] = {};
} gCtl;

VdDriverRecord gRecord{};
VdDriverRecord* gOpenRecord = nullptr;
VdChannelHelpers gHelpers = [] {
  VdChannelHelpers h;
  h.clampReserve = true;
  return h;
}();
const CtlHostCallouts* gCallouts = nullptr;
// Read by the user interface's thread as frames arrive.
std::atomic<bool> gHostOpened{false};

void trace(const char* text) { RXP_TRACE(kTraceCtl, 1, "%s", text); }

// --------------------------------------------------------------- capability lists

// Blocks of the host's list by id; a malformed list yields what was whole.
void readCapabilities(const uint8_t* list, uint16_t length, CapBlock out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = CapBlock{};
  if (length < 4) return;
  uint32_t at = base::loadLe16(list);
  uint8_t count = list[2];
  for (uint8_t n = 0; n < count; ++n) {
    if (at + 4 > length) return;
    uint16_t id = base::loadLe16(list + at);
    uint8_t blockLength = list[at + 2];
    if (blockLength < 4 || at + blockLength > length) return;
    if (id >= 1 && id <= 5 && !out[id].present) {
      out[id].present = true;
      out[id].bytes.assign(list + at, list + at + blockLength);
    }
    at += blockLength;
  }
}

uint8_t capByte(const CapBlock& b, size_t at) { return b.present && b.bytes.size() > at ? b.bytes[at] : 0; }
uint16_t capU16(const CapBlock& b, size_t at) {
  return b.present && b.bytes.size() >= at + 2 ? base::loadLe16(b.bytes.data() + at) : 0;
}

struct CapWriter {
  uint8_t list[kCapListSize] = {4, 0, 0, 0};
  uint16_t used = 4;
  int32_t add(uint16_t id, const std::vector<uint8_t>& block) {
    if (used + block.size() >= kCapListSize) return CLIENT_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(list + used, block.data(), block.size());
    base::storeLe16(list + used, id);
    list[used + 2] = uint8_t(block.size());
    list[used + 3] = 0;
    used = uint16_t(used + block.size());
    ++list[2];
    return 0;
  }
};

// ---------------------------------------------------------------- control queue

int32_t queuePacket(uint8_t command, const uint8_t* payload, uint16_t length) {
  if (!gCtl.queue.ring) return CLIENT_ERROR_NULL_MEM_POINTER;
  uint32_t freeBytes = 0;
  RingBuffer_getFree(gCtl.queue.ring, &freeBytes);
  if (freeBytes < uint32_t(length) + 4) return CLIENT_ERROR_NO_SPACE;
  std::vector<uint8_t> packet(4 + size_t(length));
  base::storeLe16(packet.data(), length);
  packet[2] = command;
  if (length) std::memcpy(packet.data() + 4, payload, length);
  int32_t rc = VdFramedQueueWrite(&gCtl.queue, packet.data(), uint32_t(packet.size()));
  if (rc != 0) return rc;
  VdFramedPoll(&gHelpers, &gCtl.queue, gCtl.channel);
  return 0;
}

int32_t bindRequest(const uint8_t* payload, uint16_t length) {
  gHostOpened = true;
  uint16_t size = VdHelperLargestPacket(&gHelpers, gOpenRecord);
  // A second bind request replaces the first buffer and queue.
  int32_t rc = VdFramedQueueCreate(&gCtl.queue, kCtlQueueSize, size);
  if (rc == CLIENT_ERROR_NO_MEMORY) trace("VDCTL: host_malloc failed in RXPCtlAllocTransmitBuffer");
  if (rc != 0) return rc;
  CapBlock host[6];
  readCapabilities(payload, length, host);
  CapWriter w;
  for (uint16_t id = 1; id <= 5 && rc == 0; ++id) {
    if (!host[id].present) continue;
    switch (id) {
      case 1: {
        std::vector<uint8_t> b(8, 0);
        b[4] = capByte(host[1], 4) ? 1 : 0;
        rc = w.add(1, b);
        break;
      }
      case 2: {
        std::vector<uint8_t> b = host[2].bytes;
        if (b.size() < 12) b.resize(12, 0);
        b.resize(12);
        b[4] = 1;
        base::storeLe32(b.data() + 8, 65001);
        rc = w.add(2, b);
        break;
      }
      case 3: {
        std::vector<uint8_t> b(8, 0);
        uint16_t longest = std::min<uint16_t>(capU16(host[3], 4), kCtlMaxCommandLine);
        bool flag = host[1].present && capByte(host[1], 4);
        if (flag && longest > 260) longest = uint16_t(longest - 260);
        base::storeLe16(b.data() + 4, longest);
        base::storeLe16(b.data() + 6, std::min<uint16_t>(capU16(host[3], 6), 2048));
        rc = w.add(3, b);
        break;
      }
      case 4: {
        std::vector<uint8_t> b(10, 0);
        base::storeLe16(b.data() + 4, std::min<uint16_t>(capU16(host[4], 4), 4096));
        base::storeLe16(b.data() + 6, std::min<uint16_t>(capU16(host[4], 6), 8));
        rc = w.add(4, b);
        break;
      }
      case 5: {
        std::vector<uint8_t> b(8, 0);
        b[4] = gCtl.launchPending ? 1 : 0;
        rc = w.add(5, b);
        break;
      }
    }
  }
  if (rc == 0) rc = queuePacket(kBindResponse, w.list, w.used);
  if (rc != 0) VdFramedQueueDestroy(&gCtl.queue);
  return rc;
}

// --------------------------------------------------------------- launch requests

std::string profile(const char* key) {
  char value[kProfileText] = {};
  EngGetProfileString("Server", key, "", value, int(sizeof value));
  return value;
}

// The command line of the launch file's request; empty when none.
std::string launchCommandLine(bool sending) {
  if (gCallouts && gCallouts->longCommandLine) {
    std::string stored = gCallouts->longCommandLine(sending);
    if (!stored.empty()) return stored.substr(0, kCommandLineLimit);
  }
  std::string line = profile("LongCommandLine");
  if (line.empty()) return {};
  if (line.size() > kCommandLineLimit) line.resize(kCommandLineLimit);
  for (int i = 0; i < 1000 && line.size() < kCommandLineLimit; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "%s%03i", "LongCommandLine", i);
    std::string piece = profile(key);
    if (piece.empty()) break;
    if (line.size() + piece.size() > kCommandLineLimit) {
      line.append(piece, 0, kCommandLineLimit - line.size());
      break;
    }
    line += piece;
  }
  return line;
}

int32_t prepareLaunch(bool sending) {
  std::string program = profile("InitialProgram");
  if (program.empty() || program[0] != '#') return CLIENT_ERROR_BAD_PARAMETER;
  std::string line = launchCommandLine(sending);
  if (line.empty()) return CLIENT_ERROR_BAD_PARAMETER;
  if (!sending) return 0;
  return RXPCtlsSendLaunchRequest(program.c_str(), line.c_str(), 0);
}

int32_t bindCommit(const uint8_t* payload, uint16_t length) {
  readCapabilities(payload, length, gCtl.committed);
  gCtl.notCommitted = false;
  if (capByte(gCtl.committed[5], 4) && gCtl.launchPending) {
    prepareLaunch(true);
  } else {
    gCtl.launchPending = false;
  }
  if (gCallouts && gCallouts->bindCommit)
    gCallouts->bindCommit();
  else
    trace("VDCTL: bind commit with no session interface");
  return 0;
}

int32_t handleCommand(uint8_t command, const uint8_t* payload, uint16_t length) {
  switch (command) {
    case kBindRequest:
      return bindRequest(payload, length);
    case kBindCommit:
      return bindCommit(payload, length);
    case kLaunchResult:
      if (length < 4) return CLIENT_ERROR_BAD_PARAMETER;
      CtlRaiseEvent(base::loadLe32(payload) == 0 ? CLIENT_STATUS_PAPP_LAUNCH_SUCCESS
                                                 : CLIENT_STATUS_PAPP_LAUNCH_FAILURE);
      return 0;
    case kKeyboard: {
      uint16_t code = length >= 2 ? base::loadLe16(payload) : 0;
      void (*call)() = nullptr;
      if (code == 1) call = gCallouts ? gCallouts->showKeyboard : nullptr;
      if (code == 4) call = gCallouts ? gCallouts->hideKeyboard : nullptr;
      if (call)
        call();
      else if (code == 1 || code == 4)
        RXP_TRACE(kTraceCtl, 1, "VDCTL: keyboard %u with no keyboard callout", unsigned(code));
      return 0;
    }
    case kNoOperation:
      return 0;
    default:
      return CLIENT_ERROR_BAD_PARAMETER;
  }
}

int32_t dataArrival(void*, void* channelWord, const uint8_t* data, uint16_t length) {
  uint16_t channel = uint16_t(reinterpret_cast<uintptr_t>(channelWord));
  if (channel != gCtl.channel) return CtlGenericArrival(channel, data, length);
  if (!data) return 0;
  uint32_t at = 0;
  while (length - at >= 4) {
    uint16_t payload = base::loadLe16(data + at);
    if (payload > length - at - 4) break;
    uint8_t command = data[at + 2];
    std::vector<uint8_t> copy(data + at + 4, data + at + 4 + payload);
    int32_t rc = handleCommand(command, copy.data(), payload);
    VdHelperAcknowledge(&gHelpers, gCtl.channel, payload);
    if (rc != 0) {
      RXP_TRACE(kTraceCtl, kTraceError, "VDCTL: command %u failed, rc=%d", unsigned(command), int(rc));
      break;
    }
    at += 4u + payload;
  }
  return 0;
}

// The engine's launch request (set classes 20 and 26).
int32_t engineLaunch(const uint8_t* b, uint32_t length) {
  if (!b || length < 8) return CLIENT_ERROR_BAD_PARAMETER;
  uint32_t kind = base::loadLe32(b);
  uint32_t body = base::loadLe32(b + 4);
  if (kind != 21 && kind != 10) return CLIENT_ERROR_BAD_PARAMETER;
  if (gCtl.notCommitted || capU16(gCtl.committed[3], 4) == 0) return kCtlNotReady;
  uint64_t end = std::min<uint64_t>(uint64_t(body) + 8, length);
  auto text = [&](uint64_t at) -> std::string {
    if (at >= end) return {};
    const char* s = reinterpret_cast<const char*>(b + at);
    return std::string(s, strnlen(s, size_t(end - at)));
  };
  if (kind == 21) {
    if (body <= 15 || end < 24) return CLIENT_ERROR_BAD_PARAMETER;
    uint16_t nameAt = base::loadLe16(b + 12), lineAt = base::loadLe16(b + 14);
    if (nameAt == 0) return CLIENT_ERROR_BAD_PARAMETER;
    std::string name = text(8u + nameAt);
    std::string line = lineAt ? text(8u + lineAt) : std::string();
    return RXPCtlsSendLaunchRequest(name.c_str(), lineAt ? line.c_str() : nullptr, base::loadLe32(b + 20));
  }
  if (body < 777 || end < 9 || b[8] == 0) return CLIENT_ERROR_BAD_PARAMETER;
  std::string name = text(8);
  return RXPCtlsSendLaunchRequest(name.c_str(), nullptr, 0);
}

// ------------------------------------------------------------ driver procedures

int32_t ctlOpen(VdDriverRecord* record, VdOpenBlock* open) {
  gOpenRecord = record;
  gHostOpened = false;
  for (auto& c : gCtl.committed) c = CapBlock{};
  gCtl.notCommitted = true;
  gCtl.launchPending = prepareLaunch(false) == 0;
  open->channelMask = 0;
  int32_t rc = VdHelperOpenChannel(record, open, "ORVCTL ", &gCtl.channel);
  if (rc == 0) rc = VdHelperRegisterHook(&gHelpers, record, gCtl.channel, dataArrival);
  if (rc != 0) return rc;
  // The generic channels take their numbers after every built-in driver.
  bool deferred = Eng_deferChannelOpen(gCtl.channel, [record] {
    VdOpenBlock block{};
    CtlOpenGenericChannels(record, &block);
    record->channelMask |= block.channelMask;
    return block.channelMask;
  });
  if (!deferred) CtlOpenGenericChannels(record, open);
  return 0;
}

int32_t ctlClose(VdDriverRecord*) {
  gHostOpened = false;
  VdFramedQueueDestroy(&gCtl.queue);
  CtlCloseGenericChannels();
  gOpenRecord = nullptr;
  return 0;
}

int32_t ctlInfo(VdDriverRecord* record, ModuleInfoRequest* request) {
  uint16_t have = request->length;
  request->length = kVdModuleHeaderSize;
  if (!request->block || have < kVdModuleHeaderSize) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  VdWriteModuleHeader(request->block, kVdModuleHeaderSize, 1, 2, nullptr, record->channelMask);
  request->block[40] = 0;  // bandwidth quota
  request->block[41] = 1;  // acknowledgement flow
  base::storeLe16(request->block + 44, 0x8000);
  base::storeLe16(request->block + 46, 0x8000);
  return 0;
}

int32_t ctlPoll(VdDriverRecord*, void*, void*) {
  int32_t rc = VdFramedPoll(&gHelpers, &gCtl.queue, gCtl.channel);
  if (rc != CLIENT_STATUS_NO_DATA) return rc;
  return CtlGenericPoll();
}

int32_t copyText(VdInformation* info, const char* text) {
  size_t n = std::strlen(text) + 1;
  if (!info->buffer || info->length < n) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  std::memcpy(info->buffer, text, n);
  info->returnedLength = uint32_t(n);
  return 0;
}

int32_t ctlQuery(VdDriverRecord*, VdInformation* info) {
  switch (info->VdInformationClass) {
    case 27:
      return CtlGenericQuery(static_cast<uint8_t*>(info->buffer), info->length);
    case 100:
      return copyText(info, "Success!");
    case 200:
      return copyText(info, gCtl.diagnostic);
    default:
      return CLIENT_ERROR_BAD_PARAMETER;
  }
}

int32_t ctlSet(VdDriverRecord*, VdInformation* info) {
  auto* b = static_cast<uint8_t*>(info->buffer);
  switch (info->VdInformationClass) {
    case 7:
      return CtlGenericReset(b, info->length);
    case 20:
    case 26:
      return engineLaunch(b, info->length);
    case 27:
      return CtlGenericSet(b, info->length);
    case 200: {
      if (!b) return CLIENT_ERROR_BAD_PARAMETER;
      size_t n = strnlen(reinterpret_cast<const char*>(b), info->length);
      if (n >= kDiagnosticSize) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      std::memcpy(gCtl.diagnostic, b, n);
      gCtl.diagnostic[n] = 0;
      return 0;
    }
    default:
      return CLIENT_ERROR_BAD_PARAMETER;
  }
}

const VdDriverOps kCtlOps = {ctlOpen, ctlClose, ctlInfo, ctlPoll, ctlQuery, ctlSet};

}  // namespace

int32_t RXPCtlsSendLaunchRequest(const char* name, const char* commandLine, uint32_t value) {
  if (!name || name[0] != '#') return CLIENT_ERROR_BAD_PARAMETER;
  std::string program;
  if (const char* quote = std::strchr(name, '"')) {
    if (!std::strchr(quote + 1, '"')) return CLIENT_ERROR_BAD_PARAMETER;
    program = name;
  } else {
    program = std::string("#\"") + (name + 1) + "\"";
  }
  if (program.size() + 1 > 256) return CLIENT_ERROR_BAD_PARAMETER;
  std::vector<uint8_t> body(12, 0);
  base::storeLe16(body.data(), 12);
  base::storeLe32(body.data() + 8, value);
  body.insert(body.end(), program.begin(), program.end());
  body.push_back(0);
  if (commandLine) {
    base::storeLe16(body.data() + 2, uint16_t(body.size()));
    size_t withTerminator = std::strlen(commandLine) + 1;
    size_t longest = capU16(gCtl.committed[3], 4);
    size_t n = std::min(withTerminator, longest);
    body.insert(body.end(), commandLine, commandLine + std::min(n, withTerminator - 1));
    if (n == withTerminator) body.push_back(0);
  }
  if (body.size() > 0xFFFF) return CLIENT_ERROR_BAD_PARAMETER;
  return queuePacket(kLaunchRequest, body.data(), uint16_t(body.size()));
}

void Ctl_setHostCallouts(const CtlHostCallouts* callouts) { gCallouts = callouts; }
VdChannelHelpers& Ctl_helpers() { return gHelpers; }
VdDriverRecord* Ctl_record() { return gOpenRecord; }
uint16_t Ctl_controlChannel() { return gCtl.channel; }
bool Ctl_hostOpenedChannel() { return gHostOpened.load(); }

void CtlGenericChannelsChanged(bool open) {
  if (gCallouts && gCallouts->genericChannels) gCallouts->genericChannels(open);
}

void CtlRaiseEvent(int32_t status) {
  if (gOpenRecord && gOpenRecord->statusProc) gOpenRecord->statusProc(gOpenRecord->engineHandle, status);
}

int32_t CtlVdLoad(DllLink* link, void*) {
  gRecord.ops = &kCtlOps;
  return VdFrameLoad(link, &gRecord);
}

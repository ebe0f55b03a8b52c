// The SSPI pass-through channel: bind exchange and the token exchange with
// the host, one message at a time, with a stop header after any refusal.

#include <arpa/inet.h>
#include <netdb.h>

#include <cctype>
#include <cstring>

#include "base/bytes.h"
#include "channels/sspi/sspi.h"
#include "channels/vd/vd_helpers.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "platform/clock.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceSspi = 0x4000;
constexpr uint16_t kInfoSize = 50;
constexpr int32_t kWaiting = 30;
constexpr uint32_t kNothingFound = 0x30000;
constexpr uint64_t kAnswerNs = 5'000'000'000ull;

SspiHostLayer gStubs;
SspiHostLayer* gLayer = &gStubs;

struct SspiState {
  uint16_t channel = 0;
  int64_t inputIndex = -1;  // -1 header due, -2 stopped
  uint32_t expectedLength = 0;
  uint8_t command = 0;
  uint8_t expected = 0;
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  bool haveOutput = false;
  uint8_t outputCommand = 0;
  int64_t outputIndex = -1;  // -1 header next, -2 stop header next
  bool waiting = false;
  uint64_t deadlineNs = 0;
  int32_t pollResult = 0;
  std::string target;
} gSspi;

VdDriverRecord gRecord{};
VdChannelHelpers gHelpers;
uint16_t gLinkWord = 0;

void trace(const char* what) { RXP_TRACE(kTraceSspi, 1, "VDSSPI: %s", what); }

void stop(const char* why) {
  trace(why);
  if (gSspi.expected == 3) gSspi.pollResult = kSspiTimedOut;
  gSspi.inputIndex = -2;
  gSspi.outputIndex = -2;
  gSspi.input.clear();
}

void setOutput(uint8_t command, std::vector<uint8_t> data) {
  gSspi.output = std::move(data);
  gSspi.outputCommand = command;
  gSspi.haveOutput = true;
  gSspi.outputIndex = -1;
}

bool isIpv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Tries the names of one host until a call gives 0 or 1.
uint32_t tokenFromHost(const std::string& host, std::vector<uint8_t>* out) {
  if (host.find('.') == std::string::npos) {
    trace("host name is not a FQDN");
    return kNothingFound;
  }
  if (isIpv4(host)) {
    trace("host name is an IP address");
    return kNothingFound;
  }
  uint32_t status = kNothingFound;
  for (const std::string& name : gLayer->resolve(host)) {
    gSspi.target = SspiTargetName(name);
    out->clear();
    status = gLayer->getToken(gSspi.target, {}, out);
    if (status == 0 || status == 1) return status;
  }
  return status;
}

uint32_t initialToken(std::vector<uint8_t>* out) {
  // The winstation driver keeps no resolved-address record here: the launch
  // file's address is the one source of the host's name.
  char address[256] = {};
  EngGetProfileString("Server", "Address", "", address, int(sizeof address));
  std::string host = address;
  if (size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  uint32_t status = tokenFromHost(host, out);
  RXP_TRACE(kTraceSspi, 1, "VDSSPI: RXPDataArrival - GetSSPIDataFromAddress status = 0x%lx", (unsigned long)status);
  return status;
}

void messageComplete() {
  std::vector<uint8_t> token;
  switch (gSspi.command) {
    case 0: {
      std::vector<uint8_t> response(16, 0);
      base::storeLe16(response.data(), 4);
      response[2] = 1;
      base::storeLe16(response.data() + 4, 12);
      base::storeLe32(response.data() + 8, 1);
      setOutput(1, response);
      gSspi.expected = 2;
      gSspi.inputIndex = -1;
      break;
    }
    case 2: {
      uint32_t status = initialToken(&token);
      if (status != 0 && status != 1) {
        RXP_TRACE(kTraceSspi, 1, "VDSSPI: failed to get initial SSPI data: 0x%lx", (unsigned long)status);
        stop("stop");
        return;
      }
      gSspi.waiting = status == 1;
      if (!token.empty()) setOutput(3, token);
      gSspi.expected = 3;
      gSspi.inputIndex = -1;
      break;
    }
    case 3: {
      uint32_t status = gLayer->getToken(gSspi.target, gSspi.input, &token);
      if (status != 0 && status != 1) {
        RXP_TRACE(kTraceSspi, 1, "VDSSPI: failed to get SSPI data: 0x%lx", (unsigned long)status);
        stop("stop");
        return;
      }
      if (!token.empty()) setOutput(3, token);
      gSspi.waiting = status == 1;
      gSspi.inputIndex = -1;
      break;
    }
    default:
      RXP_TRACE(kTraceSspi, 1, "VDSSPI: unexpected command 0x%02x (expected 0x%02x)", gSspi.command, gSspi.expected);
      stop("stop");
      return;
  }
  gSspi.input.clear();
}

int32_t dataArrival(void*, void*, const uint8_t* data, uint16_t length) {
  if (gSspi.haveOutput && gSspi.inputIndex != -2) {
    stop("not all data was sent");
    return 0;
  }
  if (length == 0 || !data) {
    stop("zero data length received");
    return 0;
  }
  if (gSspi.inputIndex == -2) {
    trace("driver has stopped handling data");
    return 0;
  }
  if (gSspi.inputIndex == -1) {
    if (length != 6) {
      stop("length data size incorrect");
      return 0;
    }
    uint32_t n = base::loadLe32(data);
    if (n == 0) {
      stop("stop requested");
      return 0;
    }
    if (n > kSspiMaxData) {
      stop("Data is too big (stop)");
      return 0;
    }
    if (data[4] != gSspi.expected) {
      RXP_TRACE(kTraceSspi, 1, "VDSSPI: expected command 0x%02x, got 0x%02x", gSspi.expected, data[4]);
      stop("stop");
      return 0;
    }
    gSspi.expectedLength = n;
    gSspi.command = data[4];
    gSspi.input.clear();
    gSspi.input.reserve(n);
    gSspi.inputIndex = 0;
    return 0;
  }
  if (gSspi.input.size() + length > gSspi.expectedLength) {
    stop("data size incorrect");
    return 0;
  }
  gSspi.input.insert(gSspi.input.end(), data, data + length);
  gSspi.inputIndex = int64_t(gSspi.input.size());
  if (gSspi.input.size() == gSspi.expectedLength) messageComplete();
  return 0;
}

int32_t writePiece(const uint8_t* bytes, uint16_t n) {
  if (!gHelpers.outBufReserve || !gHelpers.appendVdHeader || !gHelpers.outBufAppend || !gHelpers.outBufWrite)
    return CLIENT_ERROR_NULL_MEM_POINTER;
  int32_t rc = gHelpers.outBufReserve(gHelpers.wd, n);
  if (rc == 0) rc = gHelpers.appendVdHeader(gHelpers.wd, gSspi.channel, n);
  if (rc == 0) rc = gHelpers.outBufAppend(gHelpers.wd, bytes, n);
  if (rc == 0) rc = gHelpers.outBufWrite(gHelpers.wd);
  return rc;
}

int32_t sspiPoll(VdDriverRecord*, void*, void*) {
  if (gSspi.pollResult) return gSspi.pollResult;
  uint64_t now = platform::clock().monotonicNs();
  if (gSspi.waiting && gSspi.deadlineNs && now >= gSspi.deadlineNs) return kSspiTimedOut;
  if (!gSspi.haveOutput && gSspi.outputIndex != -2)
    return gSspi.waiting && gSspi.deadlineNs ? kWaiting : CLIENT_STATUS_NO_DATA;
  int32_t rc;
  if (gSspi.outputIndex == -2) {
    uint8_t header[6] = {};
    rc = writePiece(header, 6);
    if (rc != 0) return rc;
    gSspi.output.clear();
    gSspi.haveOutput = false;
    gSspi.outputIndex = -1;
  } else if (gSspi.outputIndex == -1) {
    uint8_t header[6] = {};
    base::storeLe32(header, uint32_t(gSspi.output.size()));
    header[4] = gSspi.outputCommand;
    rc = writePiece(header, 6);
    if (rc != 0) return rc;
    gSspi.outputIndex = 0;
  } else {
    size_t most = gHelpers.maxWriteSize > 4 ? gHelpers.maxWriteSize - 4u : 1u;
    size_t n = std::min(most, gSspi.output.size() - size_t(gSspi.outputIndex));
    rc = writePiece(gSspi.output.data() + gSspi.outputIndex, uint16_t(n));
    if (rc != 0) return rc;
    gSspi.outputIndex += int64_t(n);
    if (size_t(gSspi.outputIndex) == gSspi.output.size()) {
      gSspi.output.clear();
      gSspi.haveOutput = false;
      gSspi.outputIndex = gSspi.inputIndex == -2 ? -2 : -1;
    }
  }
  gSspi.deadlineNs = now + kAnswerNs;
  return 0;
}

int32_t sspiOpen(VdDriverRecord* record, VdOpenBlock* open) {
  gSspi = SspiState{};
  bool enabled = false;
  if (gLayer->isEnabled()) {
    trace("the connection file has requested pass-through authentication");
    enabled = gLayer->isAvailable() != 0;
  } else {
    trace("the connection file has not requested pass-through authentication");
  }
  if (!enabled) return CLIENT_ERROR_VD_NOT_LOADED;
  if (gLayer->init() == 0) {
    trace("InitSSPI failed");
    return CLIENT_ERROR;
  }
  open->channelMask = 0;
  int32_t rc = VdHelperOpenChannel(record, open, "ORVSSPI", &gSspi.channel);
  if (rc != 0) {
    RXP_TRACE(kTraceSspi, kTraceError, "VDSSPI: Could not open %s. rc=%d.", "ORVSSPI", int(rc));
    return rc;
  }
  gHelpers.hookKept = false;
  rc = VdHelperRegisterHook(&gHelpers, record, gSspi.channel, dataArrival);
  if (rc != 0) RXP_TRACE(kTraceSspi, kTraceError, "VDSSPI: Could not register write hook. rc %d", int(rc));
  return rc;
}

int32_t sspiClose(VdDriverRecord*) {
  gSspi = SspiState{};
  gLayer->release();
  return 0;
}

int32_t sspiInfo(VdDriverRecord* record, ModuleInfoRequest* request) {
  uint16_t have = request->length;
  request->length = kInfoSize;
  if (!request->block || have < kInfoSize) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  VdWriteModuleHeader(request->block, kInfoSize, 1, 1, "RXP", record->channelMask);
  base::storeLe16(request->block + 48, gLinkWord);
  return 0;
}

int32_t sspiQuery(VdDriverRecord*, VdInformation* info) {
  info->returnedLength = 16;
  return 0;
}
int32_t sspiSet(VdDriverRecord*, VdInformation*) { return 0; }

const VdDriverOps kSspiOps = {sspiOpen, sspiClose, sspiInfo, sspiPoll, sspiQuery, sspiSet};

}  // namespace

bool SspiHostLayer::isEnabled() {
  return EngGetProfileInt("Server", "SSPIEnabled", 0) != 0 || EngGetProfileInt("Server", "SSOnDetected", 0) != 0;
}

std::vector<std::string> SspiHostLayer::resolve(const std::string& host) {
  std::vector<std::string> names;
  for (int family : {AF_INET, AF_INET6}) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) continue;
    if (result->ai_canonname) names.push_back(result->ai_canonname);
    freeaddrinfo(result);
    if (!names.empty()) break;
  }
  return names;
}

void Sspi_setHostLayer(SspiHostLayer* layer) { gLayer = layer ? layer : &gStubs; }

std::string SspiTargetName(const std::string& host) {
  std::string name = "HOST/";
  for (char c : host) name += char(std::tolower(static_cast<unsigned char>(c)));
  if (size_t dot = host.find('.'); dot != std::string::npos) {
    name += '@';
    for (char c : host.substr(dot + 1)) name += char(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

int32_t SspiVdLoad(DllLink* link, void*) {
  gRecord.ops = &kSspiOps;
  int32_t rc = VdFrameLoad(link, &gRecord);
  gLinkWord = uint16_t(link->LibMgrWord);
  return rc;
}

/*
 * Opens the Tenvex driver against a table of fake winstation procedures and records what the
 * driver sends through them. Opening starts from a fresh recorder, installs the host services,
 * loads and opens the driver, and remembers its link. Dispatch feeds packets through that
 * remembered link, so a driver must be opened before a packet is dispatched. The full
 * initialisation also asks for the module information before it sends the init command.
 */
#include "tw_harness.h"

#include <gtest/gtest.h>

#include "engine/core/status.h"

namespace twtest {
namespace {

// Class 33 assigns channel 9, which openDriver later expects as mask 1 << 9. Classes without a
// branch succeed and leave the buffer alone.
int32_t fakeQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 33) {
    static_cast<VdChannelQuery*>(info->buffer)->number = 9;
    return 0;
  }
  if (info->infoClass == 24 && info->buffer && info->length >= 1) {
    *static_cast<uint8_t*>(info->buffer) = wd().protocolVersion;
    return 0;
  }
  return 0;
}
int32_t fakeSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  auto* b = static_cast<uint8_t*>(info->buffer);
  if (info->infoClass == 34) {
    // The buffer starts with a little-endian length that does not count itself: 5 bytes of payload
    // arrive with an info length of 7.
    uint16_t n = uint16_t(b[0] | b[1] << 8);
    EXPECT_EQ(n + 2u, info->length);
    wd().sent.emplace_back(b + 2, b + 2 + n);
    // Ownership of a class 34 buffer passes to this side, so it is released once its payload is
    // copied. The class 41 buffer stays with the caller.
    std::free(b);
  } else if (info->infoClass == 41) {
    wd().displayInfo.emplace_back(b, b + info->length);
  }
  return 0;
}
int32_t none(void*, void*, void*) { return 0; }
// The position is the procedure number: query sits at 6 and set at 7.
DllProc gProcs[8] = {none, none, none, none, none, none, fakeQuery, fakeSet};
DllLink gWdLink{};
DllLink* gLink = nullptr;

int32_t countDisconnect(void*) {
  ++wd().disconnects;
  return 0;
}

}  // namespace

FakeWd& wd() {
  static FakeWd w;
  return w;
}

TwChannelState* openDriver(DllLink* link) {
  wd() = FakeWd{};
  gWdLink.ProcCount = 8;
  gWdLink.pProcedures = gProcs;
  TwHostServices host{};
  host.disconnect = countDisconnect;
  host.deferredRefreshHold = [](uint32_t) -> uint32_t { return 0; };
  host.flushSurface = [](uint32_t, int) {};
  Tw_setHostServices(&host);
  EXPECT_EQ(TwVdLoad(link, nullptr), 0);
  VdOpenBlock open{"", &gWdLink, 0, nullptr, nullptr, nullptr};
  uint16_t size = 0;
  EXPECT_EQ(link->pProcedures[DLLxOPEN](link->pData, &open, &size), 0);
  EXPECT_EQ(open.channelMask, 1u << 9);
  gLink = link;
  return Tw_instance();
}

void closeDriver(DllLink* link) { link->pProcedures[DLLxCLOSE](link->pData, nullptr, nullptr); }

std::vector<uint8_t> initCommand(uint8_t version, uint32_t id, uint8_t mode, uint32_t w, uint32_t h, uint32_t cachePower,
                                 uint32_t handlePower, uint32_t maxObject, uint32_t minDisk,
                                 const std::vector<uint8_t>& caps) {
  TwPacket p;
  p.byte(0x90).byte(version).u32(id).byte(mode).pair(w, h);
  p.varint(cachePower).varint(handlePower).varint(maxObject).varint(minDisk).varint(7);
  if (version >= 3) {
    // The offset counts from the byte after the command code and skips the two words written next.
    // With 25 bytes so far it is 25 - 1 + 4 = 28, which is index 29 of the packet.
    uint16_t offset = uint16_t(p.data().size() - 1 + 4);
    p.u16(uint16_t(caps.size())).u16(caps.empty() ? 0 : offset);
    if (!caps.empty()) p.bytes(caps.data(), caps.size());
  }
  return p.data();
}

void dispatch(const std::vector<uint8_t>& packet) {
  // The length is passed in 16 bits, so a packet must stay below 65,536 bytes.
  TwDispatchCmd(gLink->pData, nullptr, packet.data(), uint16_t(packet.size()));
}

TwChannelState* openAndInit(DllLink* link, uint32_t minDisk, const std::vector<uint8_t>& caps) {
  TwChannelState* tw = openDriver(link);
  ModuleInfoRequest req{nullptr, 0};
  uint16_t size = 0;
  link->pProcedures[DLLxINFO](link->pData, &req, &size);  // builds the client's capabilities
  // Without capabilities the command goes out as version 2, which has no capability fields at all.
  dispatch(initCommand(caps.empty() ? 2 : 3, 0x1234, 5, 640, 480, 16, 8, 4096, minDisk, caps));
  EXPECT_EQ(tw->initResult, 0u);
  EXPECT_EQ(tw->state, 2u);
  return tw;
}

std::vector<uint8_t> object(uint8_t code, const std::vector<uint8_t>& bytes) {
  TwPacket p;
  p.byte(code).varint(uint32_t(bytes.size())).bytes(bytes.data(), bytes.size());
  return p.data();
}

}  // namespace twtest

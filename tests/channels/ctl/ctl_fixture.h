#pragma once
// A recording winstation driver for the control driver's tests: channel
// numbers by name, every write kept with its channel header (or none, for
// the winstation's own commands such as the acknowledgement), and the
// engine's status procedure recorded. The driver is loaded and opened
// through its link, as the engine does.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "channels/ctl/ctl.h"
#include "channels/vd/vd_frame.h"
#include "ctl_host.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"

namespace ctltest {

using testhost::ctl::Bytes;

struct Write {
  bool channelData = false;
  uint16_t channel = 0;
  Bytes bytes;
};

struct RecordingWd {
  std::map<std::string, int16_t> channels{{"ORVCTL ", 3}, {"ABC", 4}, {"XYZ", 6}};
  std::vector<std::string> asked;
  uint16_t largestWrite = 2048;
  bool headerPending = false;
  uint16_t headerChannel = 0;
  Bytes appended;
  std::vector<Write> writes;
  std::vector<int32_t> statuses;
  std::map<uint16_t, void*> hooks;
};
inline RecordingWd gWd;

inline int32_t wdReserve(void*, uint16_t) { return 0; }
inline int32_t wdAppend(void*, const uint8_t* b, uint16_t n) {
  gWd.appended.insert(gWd.appended.end(), b, b + n);
  return 0;
}
inline int32_t wdWrite(void*) {
  gWd.writes.push_back({gWd.headerPending, gWd.headerChannel, gWd.appended});
  gWd.appended.clear();
  gWd.headerPending = false;
  return 0;
}
inline int32_t wdHeader(void*, uint16_t channel, uint16_t) {
  gWd.headerPending = true;
  gWd.headerChannel = channel;
  return 0;
}
inline int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 33) {
    auto* q = static_cast<VdChannelQuery*>(info->buffer);
    gWd.asked.push_back(q->name);
    auto it = gWd.channels.find(q->name);
    q->number = it == gWd.channels.end() ? int16_t(-1) : it->second;
    return 0;
  }
  if (info->infoClass == 16) {
    auto* b = static_cast<uint8_t*>(info->buffer);
    b[0] = uint8_t(gWd.largestWrite);
    b[1] = uint8_t(gWd.largestWrite >> 8);
    return 0;
  }
  return CLIENT_ERROR_BAD_PARAMETER;
}
inline int32_t wdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != 10) return CLIENT_ERROR_BAD_PARAMETER;
  auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
  gWd.hooks[h->channel] = reinterpret_cast<void*>(h->hook);
  h->wdContext = &gWd;
  h->outBufReserve = wdReserve;
  h->outBufAppend = wdAppend;
  h->outBufWrite = wdWrite;
  h->appendVdHeader = wdHeader;
  h->maxOutBufSize = gWd.largestWrite;
  return 0;
}
inline int32_t wdNone(void*, void*, void*) { return 0; }
inline DllProc gWdProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, wdQuery, wdSet};
inline int32_t recordStatus(void*, int32_t status) {
  gWd.statuses.push_back(status);
  return 0;
}

// [Server] keys for the driver, as "key=value" entries.
inline void setServerKeys(const std::vector<std::string>& entries) {
  static std::string text;
  text.clear();
  for (const auto& e : entries) text += e + '\0';
  text += '\0';
  EngProfile_freeCombinedBuffer();
  EngProfile_setFallbackSection(text.c_str());
}

struct Callouts {
  int commits = 0, shows = 0, hides = 0;
  std::string stored;
  bool cleared = false;
};
inline Callouts gCallouts;

class CtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gWd = RecordingWd{};
    gCallouts = Callouts{};
    static const CtlHostCallouts kCallouts{
        [] { ++gCallouts.commits; }, [] { ++gCallouts.shows; }, [] { ++gCallouts.hides; },
        [](bool clear) {
          std::string s = gCallouts.stored;
          if (clear) {
            gCallouts.stored.clear();
            gCallouts.cleared = true;
          }
          return s;
        }};
    Ctl_setHostCallouts(&kCallouts);
    wdLink.ProcCount = 8;
    wdLink.pProcedures = gWdProcs;
    setServerKeys({});
  }
  void TearDown() override {
    if (opened) ModuleCall(&link, 3, nullptr, nullptr);
    Ctl_setHostCallouts(nullptr);
    EngProfile_setFallbackSection(nullptr);
  }
  int32_t open() {
    EXPECT_EQ(CtlVdLoad(&link, nullptr), 0);
    block = VdOpenBlock{};
    block.winstation = &wdLink;
    block.statusProc = recordStatus;
    uint16_t size = 0;
    int32_t rc = ModuleCall(&link, 2, &block, &size);
    opened = true;
    return rc;
  }
  // Host data on a channel, through the hook the driver registered.
  void arrive(uint16_t channel, const Bytes& data) {
    auto hook = reinterpret_cast<VdWriteHookProc>(gWd.hooks.at(channel));
    hook(link.pData, reinterpret_cast<void*>(uintptr_t(channel)), data.data(), uint16_t(data.size()));
  }
  void control(const Bytes& data) { arrive(3, data); }
  int32_t poll() { return ModuleCall(&link, 5, nullptr, nullptr); }
  int32_t query(uint32_t infoClass, void* buffer, uint32_t length) {
    VdInformation info{infoClass, buffer, length, 0};
    return ModuleCall(&link, 6, &info, nullptr);
  }
  int32_t set(uint32_t infoClass, void* buffer, uint32_t length) {
    VdInformation info{infoClass, buffer, length, 0};
    return ModuleCall(&link, 7, &info, nullptr);
  }
  // The client's control packets so far, in order; acknowledgements apart.
  std::vector<testhost::ctl::ClientPacket> controlPackets() {
    Bytes stream;
    for (const Write& w : gWd.writes)
      if (w.channelData && w.channel == 3) stream.insert(stream.end(), w.bytes.begin(), w.bytes.end());
    std::vector<testhost::ctl::ClientPacket> out;
    EXPECT_TRUE(testhost::ctl::SplitPackets(stream, &out));
    return out;
  }
  std::vector<Bytes> acknowledgements() {
    std::vector<Bytes> out;
    for (const Write& w : gWd.writes)
      if (!w.channelData) out.push_back(w.bytes);
    return out;
  }
  DllLink link{};
  DllLink wdLink{};
  VdOpenBlock block{};
  bool opened = false;
};

}  // namespace ctltest

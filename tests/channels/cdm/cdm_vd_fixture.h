/*
 * Plays the transport under the client-drive driver, so a test can act as the host without a
 * connection. A packet given to hostSends goes straight into the hook the driver registered
 * through fakeWdSet, and what the driver writes back lands in gWd.written, which replies empties
 * after one poll. That state is global, so SetUp resets it for each test, and open must succeed
 * before packets are sent.
 */
#pragma once
// A recording winstation driver (channel by name, the write hook and the
// queue-write entry, which keeps every record handed to it) and a fixture
// that loads the client-drive driver and opens it against it, with drive C
// at a temporary root.

#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "cdm_fixture.h"
#include "channels/cdm/cdm_vd.h"
#include "engine/core/driver_table.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "sdk/callouts.h"
#include "sdk/zox_sdk_settings.h"

namespace cdmtest {

using Bytes = std::vector<uint8_t>;

struct Written {
  Bytes bytes;
  uint16_t sections;
  int more;
};

struct FakeWd {
  int16_t channel = 6;
  VdWriteHookProc hook = nullptr;
  void* hookData = nullptr;
  int hookRegistrations = 0, hookReleases = 0;
  int failCall = -1;  // the call (0 first) that answers failRc
  int32_t failRc = 1016;
  int calls = 0;
  std::vector<Written> written;
};
inline FakeWd gWd;

inline int32_t fakeQueueWrite(void* wd, uint16_t channel, const void* sections, uint16_t count, int more) {
  EXPECT_EQ(wd, &gWd);
  EXPECT_EQ(channel, uint16_t(gWd.channel));
  // The counter moves on failing calls too, so failCall = 1 refuses the second write alone; a
  // refused record is not kept.
  if (gWd.calls++ == gWd.failCall) return gWd.failRc;
  Written w{{}, count, more};
  auto* s = static_cast<const CdmSection*>(sections);
  // Sections are joined so tests compare whole records however the driver split them; the split
  // survives only as the count.
  for (uint16_t i = 0; i < count; ++i) w.bytes.insert(w.bytes.end(), s[i].data, s[i].data + s[i].length);
  gWd.written.push_back(w);
  return 0;
}

inline int32_t fakeWdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 33) {
    auto* q = static_cast<VdChannelQuery*>(info->buffer);
    // The trailing space is part of the name compared.
    EXPECT_STREQ(q->name, "ORVCDM ");
    q->number = gWd.channel;
  }
  return 0;
}

inline int32_t fakeWdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != 10) return 0;
  auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
  EXPECT_EQ(h->channel, uint16_t(gWd.channel));
  gWd.hook = h->hook;
  // A null hook counts as a release, so tests can check that registrations and releases balance.
  gWd.hookData = h->driverRecord;
  (h->hook ? gWd.hookRegistrations : gWd.hookReleases)++;
  // The driver gets its write entry and context here; fakeQueueWrite expects this same pointer
  // back.
  h->wdContext = &gWd;
  h->queueWrite = fakeQueueWrite;
  return 0;
}

inline int32_t wdNone(void*, void*, void*) { return 0; }
// Position matters: the query handler must stay at index 6 and the set handler at 7.
inline DllProc gWdProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, fakeWdQuery, fakeWdSet};

// A combined profile buffer: a leading NUL, then "[name]N" headers and entries.
inline std::string combined(const std::vector<std::pair<std::string, std::vector<std::string>>>& sections) {
  std::string out(1, '\0');
  for (size_t i = 0; i < sections.size(); ++i) {
    std::string body;
    for (const auto& e : sections[i].second) body += e + '\0';
    body += '\0';
    // The header's number is the distance from its closing NUL to the next header: a body of "X=1"
    // and two NULs is 5 bytes, giving 6. The last section carries 0.
    size_t next = i + 1 < sections.size() ? body.size() + 1 : 0;
    out += "[" + sections[i].first + "]" + std::to_string(next) + '\0';
    out += body;
    if (!next) out += '\0';
  }
  return out;
}

class CdmVdTest : public CdmFixture {
 protected:
  void SetUp() override {
    CdmFixture::SetUp();
    gWd = FakeWd{};
    wdLink.ProcCount = 8;
    wdLink.pProcedures = gWdProcs;
    wdLink.pData = &gWd;
    // The session settings as a running SDK gives them.
    savedSources = Sdk_calloutSources();
    Sdk_calloutSources().settings = [] { return &ZoxSdkSettings::sharedInstance(); };
    ZoxSdkSettings::sharedInstance().setClientDrive(true);
    profile({});
    ASSERT_EQ(CdmVdLoad(&link, nullptr), 0);
  }
  void TearDown() override {
    // Skipped when the test has already closed the driver, since close clears the flag.
    if (opened) call(3, nullptr, nullptr);
    EngProfile_freeCombinedBuffer();
    Sdk_calloutSources() = savedSources;
    CdmFixture::TearDown();
  }
  void profile(const std::vector<std::string>& clientDrive, const std::vector<std::string>& rivorovu = {}) {
    // An empty list is replaced by one filler entry, so both sections are always present with
    // content.
    std::string buf = combined({{"ClientDrive", clientDrive.empty() ? std::vector<std::string>{"X=1"} : clientDrive},
                                {"RIVorovu", rivorovu.empty() ? std::vector<std::string>{"X=1"} : rivorovu}});
    ASSERT_EQ(EngProfile_setCombinedBuffer(buf.data(), buf.size()), 1);
  }
  int32_t call(int proc, void* a, void* s) { return link.pProcedures[proc](link.pData, a, s); }
  int32_t open() {
    VdOpenBlock block{};
    block.winstation = &wdLink;
    uint16_t size = 0;
    int32_t rc = call(2, &block, &size);
    opened = rc == 0;
    if (rc == 0) { EXPECT_EQ(size, 24); }
    // Copied on failure as well, so a test can inspect the mask after a refused open.
    mask = block.channelMask;
    return rc;
  }
  int32_t close() {
    opened = false;
    return call(3, nullptr, nullptr);
  }
  int32_t poll() { return call(5, nullptr, nullptr); }
  void hostSends(const Bytes& packet) {
    // Stops here, failing the test, rather than calling through a null hook.
    ASSERT_NE(gWd.hook, nullptr);
    gWd.hook(gWd.hookData, nullptr, packet.data(), uint16_t(packet.size()));
  }

  // The replies the poll hands over, in order.
  std::vector<Bytes> replies() {
    poll();
    std::vector<Bytes> out;
    // Also picks up records written before this poll but not yet collected.
    for (auto& w : gWd.written) out.push_back(std::move(w.bytes));
    gWd.written.clear();
    return out;
  }
  // One request and its one reply (empty when none came).
  Bytes ask(const Bytes& request) {
    hostSends(request);
    std::vector<Bytes> r = replies();
    EXPECT_LE(r.size(), 1u);
    return r.empty() ? Bytes{} : r[0];
  }

  DllLink link{};
  DllLink wdLink{};
  SdkCalloutSources savedSources{};
  bool opened = false;
  uint32_t mask = 0;
};

inline Bytes connect(uint8_t id) {
  Bytes b(18, 0);
  b[0] = 23;
  b[1] = id;
  b[6] = 7;
  return b;
}

}  // namespace cdmtest

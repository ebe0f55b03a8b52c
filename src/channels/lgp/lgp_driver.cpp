// The driver "LGP": open, close, info, the input classes, and the two-phase
// handshake over "ORVLGP" that builds, starts and completes the display
// connection.

#include <cstring>
#include <mutex>
#include <new>

#include "base/bytes.h"
#include "base/work_count.h"
#include "channels/lgp/lgp_vd.h"
#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/lgp_render.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "graphics/screen.h"
#include "platform/main_loop.h"
#include "platform/serial_queue.h"
#include "transport/socket_stack.h"
#include "udp/display/connection.h"
#include "udp/display/meta_handshake.h"
#include "udp/display/qh_helpers.h"

namespace {

using QHCKernel::QHConnectionDTLS;
using QHCKernel::QHConnectionUDP;
using QHCKernel::QHRenderContext;

// The 48 bytes ahead of the handshake block plus the 128 of the block itself, which lgpInfo writes
// at offset 48.
constexpr uint16_t kInfoSize = 176;
// One past the last channel that lgpOpen gives a mask bit (0 to 31). lgpClose routes input to it
// in place of the driver's own channel.
constexpr uint16_t kNoChannel = 32;

VdDriverRecord gRecord{};
// The open driver object; null while closed. Engine queue, except where the
// reset and the senders read it.
std::atomic<LGPVD*> gVd{nullptr};
// Set by lgpOpen from the open block; phase1 sizes its window, and skips that step when the holder
// or its window is null.
RXPEngSession* gWindowHolder = nullptr;
std::atomic<uint8_t> gConnectionActive{0};
// Handed to QueryGatewayAddress by phase0; false selects direct UDP even when a gateway is named.
bool gGatewaySwitch = true;

// The module-wide connection handle of the senders.
std::mutex gHandleLock;
// A second owner beside LGPVD::connection. Whoever lets a connection go has to clear both, or
// senders go on finding it here.
std::shared_ptr<LgpLink> gHandle;

// Swaps the reference under the lock, so that a sender copying it in Lgp_connection gets either
// the old link or the new one whole.
void setHandle(std::shared_ptr<LgpLink> link) {
  std::lock_guard<std::mutex> g(gHandleLock);
  gHandle = std::move(link);
}

// Mouse, scroll and the stop of a connection let go run here, as the
// high-priority global queue would; never destroyed, so that leaving the
// process does not wait on a connection that waits for the main thread.
platform::SerialQueue& background() {
  static auto* queue = new platform::SerialQueue("lgp background");
  return *queue;
}

// Connections let go whose stop has not finished: the gateway tunnel's
// release still uses the TLS library, so the session's end waits for them
// (Lgp_waitForStops).
base::WorkCount& stops() {
  static auto* s = new base::WorkCount;  // lives for the process, as the queue does
  return *s;
}

void release(std::shared_ptr<LgpLink> link) {
  if (!link) return;
  // Counted before the task is queued: counted inside it, a waiter could see an idle count while
  // the stop was still waiting its turn.
  stops().begin();
  background().async([link = std::move(link)]() mutable {
    QH_INFO("qhc deleting\n");
    link->stop();
    // Dropped before the count falls, so that when this is the last reference the destructor has
    // finished too by the time a waiter goes on.
    link.reset();
    QH_INFO("qhc deleted\n");
    stops().end();
    // The main thread may be sitting in Lgp_waitForStops; waking its loop makes it look at the
    // count again.
    platform::MainLoop::main().wake();
  });
}

// The reset's calls: they reach whichever driver is open when they run.
void resetWrite(void*, const uint8_t* data, uint32_t length) {
  if (LGPVD* vd = gVd.load()) writeData(vd, data, length);
}
int32_t resetRedirect(void*, uint16_t channel) {
  LGPVD* vd = gVd.load();
  return vd ? redirectInput(vd, channel) : 0;
}
void resetActive(void*, uint8_t active) { setConnectionActive(gVd.load(), active); }

// Gives the UDP and the DTLS connection one interface, so that the driver chooses the transport
// once, in phase0. It owns what the connection points to and turns its hooks into calls on the
// view.
template <class C>
class LgpLinkT final : public LgpLink {
 public:
  // The connection gets raw pointers to the handshaker and to the gateway copy, both members of
  // this object, and the hooks capture this. The object therefore has to stay at one address,
  // which make_shared in phase0 gives it.
  LgpLinkT(std::unique_ptr<QHCKernel::MetaHandshaker> handshaker, const QHCKernel::LgpGatewayInfo& gateway)
      : handshaker_(std::move(handshaker)), gateway_(gateway), c_(handshaker_.get(), &gateway_) {
    c_.hooks.firstFrame = [this] { view_ = LgpFirstRenderCallback(&c_, int32_t(c_.width), int32_t(c_.height)); };
    c_.hooks.updateScreen = [this](QHRenderContext* image) { present(image); };
    // Replays the block that phase0 saved in the link, together with calls that reach the open
    // driver.
    c_.hooks.connectionReset = [this] {
      LgpResetCalls calls{nullptr, resetWrite, resetRedirect, resetActive};
      LgpDispatchMainCallback(&c_, calls, block.data(), view_);
    };
  }
  // Stops while every member is still alive: view_ and packed_, which the hooks use, are declared
  // after c_ and so are destroyed before it. After release() or a failed phase0 this is a second
  // stop on the same connection, so stop() has to bear repetition.
  ~LgpLinkT() override { c_.stop(); }

  void startConnection(int seconds) override { c_.startConnection(seconds); }
  bool started() const override { return c_.started; }
  bool handshake(QHCKernel::MetaHandshaker* h) override { return c_.handshake(h); }
  void pause() override { c_.pause(); }
  void stop() override { c_.stop(); }
  uint32_t width() const override { return c_.width; }
  uint32_t height() const override { return c_.height; }
  void keyUp(uint32_t code, bool special) override { c_.keyUp(code, special); }
  void keyDown(uint32_t code, bool special) override { c_.keyDown(code, special); }
  void mouseMove(int32_t x, int32_t y) override { c_.mouseMove(x, y); }
  void mouseButtonDown(int32_t x, int32_t y, int32_t b, bool twice) override { c_.mouseButtonDown(x, y, b, twice); }
  void mouseButtonUp(int32_t x, int32_t y, int32_t b) override { c_.mouseButtonUp(x, y, b); }
  void mouseWheel(int32_t x, int32_t y, int32_t delta) override { c_.mouseWheel(x, y, delta); }
  void sendTouches(const std::vector<QHCKernel::LgpTouchPoint>& t) override { c_.sendTouches(t); }
  bool touchFeature() const override { return c_.touchFeature; }

 private:
  void present(QHRenderContext* image) {
    // Images are dropped until the firstFrame hook has made the view.
    if (!image || !view_) return;
    const uint32_t w = image->width(), h = image->height();
    const uint32_t* pixels = image->pixels();
    // The view takes packed rows.
    if (image->stride() != w) {
      // The stride counts pixels, not bytes. With width 3 and stride 4, row 1 is read from pixel 4
      // and stored at pixel 3. The buffer is a member, so its memory is reused from frame to
      // frame.
      packed_.resize(size_t(w) * h);
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(packed_.data() + size_t(y) * w, pixels + size_t(y) * image->stride(), size_t(w) * 4);
      pixels = packed_.data();
    }
    LgpUpdateScreenCallback(view_, &c_, &c_.active, reinterpret_cast<const uint8_t*>(pixels), int32_t(w),
                            int32_t(h), &textureId_);
  }

  // This and gateway_ have to stay declared ahead of c_: members are built in this order and
  // destroyed in reverse, and c_ keeps pointers to both.
  std::unique_ptr<QHCKernel::MetaHandshaker> handshaker_;
  QHCKernel::LgpGatewayInfo gateway_;
  C c_;
  void* view_ = nullptr;
  uint32_t textureId_ = 0;
  std::vector<uint32_t> packed_;
};

// Null once lgpClose has cleared the instance, which the callers take as a closed driver.
LGPVD* vdOf(VdDriverRecord* record) { return record ? static_cast<LGPVD*>(record->instance) : nullptr; }

// Builds and starts the connection the host's block describes, then answers with the same block
// marked 1 in byte 3. On failure both references are taken back and nothing is sent. The block
// must hold 128 bytes, which RXPDataArrival has checked.
void phase0(LGPVD* vd, const uint8_t* block) {
  QH_INFO("RXPDataArrival :Phase 0 \n");
  // A repeated phase 0 leaves the running connection alone; a short packet has to clear it first.
  if (vd->connection) return;
  char address[65] = {};
  EngGetProfileString("Server", "Address", "", address, sizeof address);
  std::string host = LgpAddressHost(address);
  // High byte first, unlike the little-endian fields elsewhere in this driver: bytes 8 and 174
  // give 8 * 256 + 174 = 2222.
  int port = block[37] * 256 + block[38];
  QH_INFO("=== connecting to server %s:%d===\n", host.c_str(), port);
  auto handshaker = std::make_unique<RXPMetaHandhshaker>(block, host, port);
  QH_INFO("new QHConnection - Getting Gateway Information");
  QueryGatewayAddress(vd->record, &vd->gateway, gGatewaySwitch);
  std::shared_ptr<LgpLink> link;
  try {
    if (vd->gateway.useGateway) {
      link = std::make_shared<LgpLinkT<QHConnectionDTLS>>(std::move(handshaker), vd->gateway);
      QH_INFO("new DTLS QHConnection using Handshake= %x", unsigned(reinterpret_cast<uintptr_t>(link.get())));
    } else {
      link = std::make_shared<LgpLinkT<QHConnectionUDP>>(std::move(handshaker), vd->gateway);
      QH_INFO("new UDP QHConnection using Handshake= %x", unsigned(reinterpret_cast<uintptr_t>(link.get())));
    }
    // Published before the start, so the failure path below has to withdraw both references.
    vd->connection = link;
    setHandle(link);
    link->startConnection(10);
  } catch (const std::exception& e) {
    QH_ERROR("Error trying to start gallwind connection: %s", e.what());
    // An empty link carries the failure past the started() test to the shared cleanup; the
    // exception itself ends here and does not reach the engine's callback.
    link.reset();
  } catch (...) {
    QH_ERROR("Unknown error trying to start gallwind connection");
    link.reset();
  }
  if (link && link->started()) {
    Eng_setFlag(0x10);
    std::array<uint8_t, 128> echo;
    std::memcpy(echo.data(), block, echo.size());
    // Byte 3 is the one RXPDataArrival dispatches on: the host sent 0, and a block that comes back
    // with 1 leads to phase1.
    echo[3] = 1;
    writeData(vd, echo.data(), uint32_t(echo.size()));
    // Kept for the connectionReset hook, which passes it on long after the host's buffer has gone.
    link->block = echo;
    QH_INFO("QHConnection Handshake Phase 0 Completed with LGP Handle = %p", static_cast<void*>(link.get()));
    return;
  }
  if (link) QH_INFO("QHConnection not started!!!!!");
  vd->connection.reset();
  setHandle(nullptr);
  // Stopped and destroyed here: nothing else holds it yet but a sender
  // that read the handle, which keeps it alive until it is done.
  if (link) link->stop();
}

// Completes the connection that phase0 started: hands it the host's second block, then announces
// the desktop size, routes input and marks the connection active. Without a connection the block
// is ignored.
void phase1(LGPVD* vd, const uint8_t* block) {
  QH_INFO("QHConnection Handshake Phase 1 Started wtih LGP Handle = %p", static_cast<void*>(vd->connection.get()));
  if (!vd->connection) return;
  RXPMetaHandhshaker handshaker(block, "", -1);
  // A refusal returns before the window, the input routing or the active flag is touched; the
  // connection object stays in place.
  if (!vd->connection->handshake(&handshaker)) {
    QH_ERROR("Phase 1: the host's desktop was refused");
    return;
  }
  uint32_t width = handshaker.getWidth(), height = handshaker.getHeight();
  if (EngineWindow* w = gWindowHolder ? static_cast<EngineWindow*>(gWindowHolder->window) : nullptr) {
    Wnd_setSize(w, int32_t(width), int32_t(height));
    GA_MacAPI_InitialiseGDC(w, 32);
  }
  QH_INFO("NotifyDesktopInfo 0f Initial window size %d %d\n", int(width), int(height));
  // Little-endian layout: the size starts at offset 4, so 1024 by 768 is stored as 00 04 00 00 and
  // then 00 03 00 00.
  uint8_t desktop[16] = {};
  base::storeLe32(desktop, 2);
  base::storeLe32(desktop + 4, width);
  base::storeLe32(desktop + 8, height);
  base::storeLe16(desktop + 12, 32);
  base::storeLe16(desktop + 14, 1);
  VdWdSet(vd->record, 41, desktop, sizeof desktop);
  QH_INFO("Phase 1 redirected Input for Channel %u Succeeded", unsigned(vd->channel));
  redirectInput(vd, vd->channel);
  // Set before the notification, so that a listener asking Lgp_connectionActive already gets the
  // new answer.
  gConnectionActive = 1;
  LgpNotifyProtocolChanged();
}

// The write hook for the channel. The packet's length and its byte 3 pick the step: under 128
// bytes restarts the exchange, otherwise 0 is phase 0 and 1 is phase 1, and other values are only
// logged. It returns 0 in each case, so failures show in the log alone.
int32_t RXPDataArrival(void* driverRecord, void*, const uint8_t* data, uint16_t length) {
  LGPVD* vd = vdOf(static_cast<VdDriverRecord*>(driverRecord));
  if (!vd || !data) return 0;
  QH_INFO("RXPDataArrival on Channel(%d) using buffer %p -> Received %d Bytes", int(vd->channel),
          static_cast<const void*>(data), int(length));
  if (!CGP_IsEnabled() || !EngGetProfileBool("Server", "Gallwind", 1)) {
    QH_INFO("RXPDataArrival GALLWIND DISABLED in RXP File or CGP is Disabled");
    return 0;
  }
  QH_INFO("RXPDataArrival RXPDataArrival GALLWIND Handshake is Started");
  if (length < 128) {
    // The host restarts the exchange: the running connection is stopped and
    // freed (it used to run on, unreferenced, with its 4 MiB buffer).
    std::shared_ptr<LgpLink> old = std::move(vd->connection);
    vd->connection.reset();
    setHandle(nullptr);
    // The pause happens here and now, while the stop, which can wait on the main thread, is left
    // to the background queue.
    if (old) old->pause();
    release(std::move(old));
    uint8_t block[128];
    LgpInitHandshakeInfo(block);
    writeData(vd, block, sizeof block);
    return 0;
  }
  QH_INFO("RXPDataArrival :=== meta %d, directive %d, parity %d,\n", int(data[0]), int(data[2]), int(data[3]));
  if (data[3] == 0) phase0(vd, data);
  else if (data[3] == 1) phase1(vd, data);
  return 0;
}

int32_t lgpOpen(VdDriverRecord* record, VdOpenBlock* open) {
  auto* vd = new (std::nothrow) LGPVD;
  if (!vd) {
    QH_ERROR("Failed to allocate memory for private data");
    return CLIENT_ERROR_NO_MEMORY;
  }
  QH_INFO("!!! LGPVD Constructor\n");
  QH_INFO("!!! LGPVD DriverOpen Entry\n");
  // Stored before the steps that can fail: the error returns below do not delete the object, and
  // lgpClose finds it through the record.
  record->instance = vd;
  vd->record = record;
  gWindowHolder = static_cast<RXPEngSession*>(open->engine);
  QH_INFO("Opening Virtual Channel %s", "ORVLGP");
  // The number starts at -1, so a query that succeeds without assigning a channel is still
  // recognised and becomes CLIENT_ERROR_OUT_OF_VC.
  VdChannelQuery query{"ORVLGP", -1};
  int32_t rc = VdWdQuery(record, 33, &query, sizeof query);
  if (rc == 0 && query.number < 0) rc = CLIENT_ERROR_OUT_OF_VC;
  if (rc != 0) {
    QH_ERROR("Failed to open virtual channel %s. err = %d", "ORVLGP", int(rc));
    return rc;
  }
  vd->channel = uint16_t(query.number);
  // Channel 5 gives 0x20. Shifting a 32-bit value by 32 or more is undefined in C++, so such a
  // channel gets an empty mask.
  uint32_t mask = vd->channel < 32 ? 1u << vd->channel : 0;
  open->channelMask = mask;
  record->channelMask = mask;
  QH_INFO("Register write hook for channel %d", int(vd->channel));
  VdWriteHookRecord hook{};
  hook.channel = vd->channel;
  hook.driverRecord = record;
  hook.hook = RXPDataArrival;
  rc = VdWdSet(record, 10, &hook, sizeof hook);
  if (rc != 0) {
    QH_ERROR("Failed to register write hook. err = %d", int(rc));
    return rc;
  }
  // The hook record works both ways: VdWdSet has filled in the context and the write function that
  // writeData needs.
  vd->wdData = hook.wdContext;
  vd->queueWrite = hook.queueWrite;
  QH_INFO("Register extended write hook for channel %d", int(vd->channel));
  uint8_t extended[40] = {};
  rc = VdWdQuery(record, 10, extended, sizeof extended);
  if (rc != 0) {
    QH_ERROR("Failed to register extended write hook. err = %d", int(rc));
    return rc;
  }
  // The test keeps the subtraction from wrapping: a size of 2048 gives 2044, while 3 gives 0 and
  // not 65535.
  vd->maxDataPerWrite = uint16_t(hook.maxOutBufSize > 4 ? hook.maxOutBufSize - 4 : 0);
  // Last of all, so that the reset's calls find only a driver whose channel and write function are
  // set.
  gVd = vd;
  QH_INFO("Exit");
  return 0;
}

int32_t lgpClose(VdDriverRecord* record) {
  LGPVD* vd = vdOf(record);
  if (!vd) return 0;
  QH_INFO("DriverClose Entry\n");
  if (vd->connection) {
    // Senders that read the handle before it was cleared hold the
    // connection themselves; it goes when the last of them is done.
    setHandle(nullptr);
    vd->connection->pause();
    // Done while vd still holds the connection, because redirectInput asks it about touch, and
    // before release() moves it away.
    redirectInput(vd, kNoChannel);
    gConnectionActive = 0;
    release(std::move(vd->connection));
  }
  // Cleared ahead of the delete, so that a reset call starting from here on finds no driver.
  gVd = nullptr;
  record->instance = nullptr;
  delete vd;
  QH_INFO("!!! LGPVD Destructor\n");
  return 0;
}

int32_t lgpInfo(VdDriverRecord* record, ModuleInfoRequest* request) {
  QH_INFO("DriverInfo:Entry");
  QH_INFO("%d bytes required for c2h data\n", int(kInfoSize));
  QH_INFO("sent %d bytes\n", int(request->length));
  // A caller can ask for the size first: a null or short buffer gets the error together with 176
  // in length, and the second call then fits.
  if (!request->block || request->length < kInfoSize) {
    QH_INFO("Buffer too small need %d bytes", int(kInfoSize));
    request->length = kInfoSize;
    return CLIENT_ERROR_BUFFER_TOO_SMALL;
  }
  QH_INFO("Assigning c2h data");
  uint8_t* b = request->block;
  QH_INFO("Setting header data");
  base::storeLe16(b, kInfoSize);
  b[3] = kVdModuleClass;
  b[4] = 1;
  b[5] = 1;
  QH_INFO("Setting channel mask");
  base::storeLe32(b + 36, record->channelMask);
  QH_INFO("Doing WIRE_WRITE");
  LgpInitHandshakeInfo(b + 48);
  QH_INFO("Done WIRE_WRITE");
  request->length = kInfoSize;
  return 0;
}

// Only type 3 in byte 2 reaches the connection. Its flags are in byte 4 and its code in bytes 5
// and 6, hence the minimum of 7 bytes. Flags of 3 with the code bytes 25 00 release special key
// 0x25: bit 0 means up, bit 1 special.
void keyboard(LgpLink& link, const uint8_t* d, uint32_t length) {
  if (length < 3) return;
  switch (d[2]) {
    case 0:
      QH_INFO("Kbd_Scan\n");
      return;
    case 1:
      QH_INFO("Kbd_Ascii\n");
      return;
    case 2:
      QH_INFO("Kbd_Closed\n");
      return;
    case 3: {
      if (length < 7) return;
      uint8_t flags = d[4];
      uint16_t code = base::loadLe16(d + 5);
      bool special = (flags & 2) != 0;
      if (flags & 1) {
        QH_INFO("KEYUP %s: %c %X\n", special ? "SPECIAL" : "", int(code & 0xFF), unsigned(code));
        link.keyUp(code, special);
      } else {
        QH_INFO("KEYDOWN %s: %c %X\n", special ? "SPECIAL" : "", int(code & 0xFF), unsigned(code));
        link.keyDown(code, special);
      }
      return;
    }
    default:
      return;
  }
}

// Reads 5 bytes: x, y, then the state, whose top bit is masked off, so 0x81 counts as 1. States
// are compared as whole values; a combination such as 3 takes the default branch.
void mouseRecord(LgpLink& link, const uint8_t* d) {
  int32_t x = int32_t(LgpMousePosition(link.width(), base::loadLe16(d)));
  int32_t y = int32_t(LgpMousePosition(link.height(), base::loadLe16(d + 2)));
  uint8_t state = d[4] & 0x7F;
  switch (state) {
    case 1:
      QH_INFO("moved\n");
      link.mouseMove(x, y);
      break;
    case 2:
      QH_INFO("b1 down %d %d\n", int(x), int(y));
      link.mouseButtonDown(x, y, 1, false);
      break;
    case 4:
      QH_INFO("b1 up\n");
      link.mouseButtonUp(x, y, 1);
      break;
    case 8:
      QH_INFO("b2 down\n");
      // The second button goes out as number 3, and its release below has to use the same number.
      link.mouseButtonDown(x, y, 3, false);
      break;
    case 16:
      QH_INFO("b2 up\n");
      link.mouseButtonUp(x, y, 3);
      break;
    case 32:
      break;
    default:
      link.mouseMove(0, 0);
      QH_INFO("Unhandled state %d\n", int(state));
  }
}

int32_t lgpSet(VdDriverRecord* record, VdInformation* info) {
  LGPVD* vd = vdOf(record);
  if (!vd) return CLIENT_ERROR;
  const auto* d = static_cast<const uint8_t*>(info->buffer);
  if (info->VdInformationClass == kLgpWorkArea) {
    QH_INFO("!!!VdWorkArea!!!\n");
    for (uint32_t i = 0; d && i < info->length; ++i) QH_INFO("%X\n", unsigned(d[i]));
  }
  // This copy keeps the connection alive for the call, and for the queued mouse task that captures
  // it, even if the driver closes meanwhile.
  std::shared_ptr<LgpLink> link = vd->connection;
  if (!link || info->VdInformationClass == kLgpWorkArea) {
    QH_INFO("==== LGPVD : Nonsupported  DriverSetInformation !!!! ===========%d\n", int(info->VdInformationClass));
    return CLIENT_ERROR;
  }
  if (!d) return 0;
  if (info->VdInformationClass == kLgpKeyboard) {
    keyboard(*link, d, info->length);
  } else if (info->VdInformationClass == kLgpMouse) {
    QH_INFO("!!!MOUSE!!!\n");
    if (info->length == 0) return 0;
    // Every record of the batch: a click comes as a press and a release.
    std::vector<uint8_t> records(d, d + info->length);
    background().async([link, records = std::move(records)] {
      // Records start 8 bytes apart but only 5 are read, so the last may be cut short: 13 bytes
      // hold two records, 12 bytes only one.
      for (size_t at = 0; at + 5 <= records.size(); at += 8) mouseRecord(*link, records.data() + at);
    });
  }
  return 0;
}

int32_t lgpPoll(VdDriverRecord*, void*, void*) { return CLIENT_STATUS_NO_DATA; }
int32_t lgpQuery(VdDriverRecord*, VdInformation*) { return 0; }

// Filled by position, so the order has to match the members of VdDriverOps.
const VdDriverOps kLgpOps = {lgpOpen, lgpClose, lgpInfo, lgpPoll, lgpQuery, lgpSet};

}  // namespace

// Queues one section on the driver's channel. A failure is logged and not reported, so callers
// cannot tell. The section, and the blocks the handshake passes in, are stack memory that lasts
// only until queueWrite and its caller return.
void writeData(LGPVD* vd, const uint8_t* data, uint32_t length) {
  if (!vd || !vd->queueWrite) {
    QH_ERROR("writeData- Failed to queue write, err = %d", int(CLIENT_ERROR_NULL_MEM_POINTER));
    return;
  }
  struct Section {
    uint32_t length;
    const uint8_t* data;
  } section{length, data};
  int32_t rc = vd->queueWrite(vd->wdData, vd->channel, &section, 1, 0);
  if (rc != 0) QH_ERROR("writeData- Failed to queue write, err = %d", int(rc));
}

// Routes input to the given channel. The flags depend on whether the connection of that moment has
// touch, so the call has to be repeated for a change to count; without a connection the no-touch
// flags are used.
int32_t redirectInput(LGPVD* vd, uint16_t channel) {
  if (!vd) return CLIENT_ERROR_NULL_MEM_POINTER;
  struct {
    uint16_t channel;
    uint32_t flags;
  } routing{channel, 0x23};
  if (vd->connection && vd->connection->touchFeature()) {
    routing.flags = 0x13;
    QH_INFO("redirectInput: LGP touch feature enabled\n");
  } else {
    QH_INFO("redirectInput: LGP touch feature disabled\n");
  }
  int32_t rc = VdWdSet(vd->record, 65, &routing, sizeof routing);
  if (rc != 0) QH_ERROR("redirectInput: Failed to set input channel!");
  return rc;
}

void setConnectionActive(LGPVD*, uint8_t active) { gConnectionActive = active; }

void sendRawTouch(const MtvcTouch* records, uint32_t count) {
  std::shared_ptr<LgpLink> link = Lgp_connection();
  if (!link || !records) return;
  std::vector<QHCKernel::LgpTouchPoint> touches;
  touches.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const MtvcTouch& r = records[i];
    QHCKernel::LgpTouchPoint t;
    t.id = uint8_t(r.id);
    // Going through int32_t keeps the bits of a negative coordinate: -1 becomes 0xFFFFFFFF.
    t.x = uint32_t(int32_t(r.x));
    t.y = uint32_t(int32_t(r.y));
    t.state = r.state;
    QH_INFO("raw touch %d %d state %d id %d time %ld\n", int(r.x), int(r.y), int(r.state), int(t.id),
            long(r.elapsedMs));
    // Only logged: the point is still sent with its state unchanged.
    if (r.state > 2) QH_INFO("Unknown touch state %d\n", int(r.state));
    touches.push_back(t);
  }
  link->sendTouches(touches);
}

void sendScrollDelta(int32_t x, int32_t y, int32_t delta) {
  background().async([x, y, delta] {
    // The connection is looked up when the task runs, so a scroll queued before the handle was
    // cleared is dropped. The sign is turned round: a delta of 3 is sent as -3.
    if (std::shared_ptr<LgpLink> link = Lgp_connection()) link->mouseWheel(x, y, -delta);
  });
}

bool Lgp_connectionActive() { return gConnectionActive.load() != 0; }

// Returns a copy taken under the lock; the caller's reference keeps the connection alive after the
// driver has let it go.
std::shared_ptr<LgpLink> Lgp_connection() {
  std::lock_guard<std::mutex> g(gHandleLock);
  return gHandle;
}

// The queue is serial, so this empty task runs once everything queued before it has finished.
void Lgp_drainBackground() { background().sync([] {}); }

// Returns when no stop begun by release() is outstanding. There is no time limit on the main
// thread.
void Lgp_waitForStops() {
  platform::MainLoop& main = platform::MainLoop::main();
  if (main.isLoopThread()) {
    // A frame on its way to the view waits for the main thread: it is
    // served while the stops finish.
    main.runUntil([] { return stops().idle(); }, UINT64_MAX);
    return;
  }
  stops().waitIdle();
}

int32_t vdlgpLoad(DllLink* link, void*) {
  // Set before VdFrameLoad receives the record. The record is static, so it outlives the load
  // call.
  gRecord.ops = &kLgpOps;
  Mtvc_setUdpTouchSender(sendRawTouch);
  return VdFrameLoad(link, &gRecord);
}

#pragma once
// The UDP display channel driver "LGP": the handshake over "ORVLGP" that
// builds and starts the display connection, the input the winstation driver
// routes here, the gateway query, the two ticket callbacks of the gateway
// tunnel, the host part of [Server] "Address", and the mapping of the
// winstation's mouse positions onto the session desktop.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channels/mtvc/mtvc.h"
#include "channels/vd/vd_frame.h"
#include "runtime/module.h"
#include "udp/display/back_channel.h"
#include "udp/display/gateway_info.h"
#include "udp/display/meta_handshake.h"

// Winstation query and set classes of the driver.
constexpr uint32_t WDAPI_QUERYUDPGATEWAYADDRESS = 66;
constexpr uint32_t WDAPI_CHECKOUTTICKET = 67;
constexpr uint32_t WDAPI_CHECKINTICKET = 68;

// The ticket callbacks placed in the gateway information record; the last
// argument is the driver's VdDriverRecord. 1 or 0: 1 when the winstation
// driver answered status 0 (the ticket copied into the 128-byte buffer,
// or the composed ticket, its text and length, stored).
int CheckOutTicket(char* ticket, void* record);
int CheckinNewTicket(const char* newTicket, const char* currentTicket, void* record);
// The text CheckinNewTicket hands the winstation driver (out: 128 bytes);
// false, with the reason logged, when there is none.
bool LgpComposeTicket(const char* newTicket, const char* currentTicket, char* out);

// Fills info from the winstation's gateway (class 66): direct UDP when it
// names none or the gateway switch is off.
void QueryGatewayAddress(VdDriverRecord* record, QHCKernel::LgpGatewayInfo* info, bool gatewaySwitch = true);

// The host of "Address" without its port: "h:p" gives "h", "[v6]:p" gives
// "v6", an unbracketed IPv6 literal stays whole.
std::string LgpAddressHost(const std::string& address);
// A winstation position (1 … 65536 over the desktop) in desktop pixels; 0 is 0.
uint32_t LgpMousePosition(uint32_t extent, uint16_t value);

// --- The driver "LGP" (channel "ORVLGP") -------------------------------------

int32_t vdlgpLoad(DllLink* link, void*);

// Set-information classes the winstation driver sends with the input.
constexpr uint32_t kLgpWorkArea = 28;
constexpr uint32_t kLgpMouse = 33;
constexpr uint32_t kLgpKeyboard = 34;

// One display connection as the driver holds it, whatever its socket: the
// operations the driver and its senders use. Senders hold it by reference
// while they use it, so close can let go of it at once.
class LgpLink {
 public:
  virtual ~LgpLink() = default;
  virtual void startConnection(int seconds) = 0;
  virtual bool started() const = 0;
  virtual bool handshake(QHCKernel::MetaHandshaker* handshaker) = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  virtual void keyUp(uint32_t code, bool special) = 0;
  virtual void keyDown(uint32_t code, bool special) = 0;
  virtual void mouseMove(int32_t x, int32_t y) = 0;
  virtual void mouseButtonDown(int32_t x, int32_t y, int32_t button, bool twice) = 0;
  virtual void mouseButtonUp(int32_t x, int32_t y, int32_t button) = 0;
  virtual void mouseWheel(int32_t x, int32_t y, int32_t delta) = 0;
  virtual void sendTouches(const std::vector<QHCKernel::LgpTouchPoint>& touches) = 0;
  virtual bool touchFeature() const = 0;
  // The connection's copy of the handshake block (sent back on a reset).
  std::array<uint8_t, 128> block{};
};

// The driver's private object.
struct LGPVD {
  uint16_t channel = 0;
  uint16_t maxDataPerWrite = 0;
  void* wdData = nullptr;
  int32_t (*queueWrite)(void* wd, uint16_t channel, const void* sections, uint16_t count, int moreFollows) = nullptr;
  VdDriverRecord* record = nullptr;
  QHCKernel::LgpGatewayInfo gateway{};
  std::shared_ptr<LgpLink> connection;
  // The host's block of phase 0, which the connection's handshaker reads.
  std::unique_ptr<QHCKernel::MetaHandshaker> handshaker;
};

// Queues one block on the channel.
void writeData(LGPVD* vd, const uint8_t* data, uint32_t length);
// Set class 65: 0x13 with the touch feature, 0x23 without; 32 is no channel.
int32_t redirectInput(LGPVD* vd, uint16_t channel);
void setConnectionActive(LGPVD* vd, uint8_t active);
// The multi-touch channel's batches while input is routed here (main thread).
void sendRawTouch(const MtvcTouch* records, uint32_t count);
// A two-finger scroll step; runs on the driver's input queue.
void sendScrollDelta(int32_t x, int32_t y, int32_t delta);

// What the driver keeps module-wide, for tests.
bool Lgp_connectionActive();
// The connection the senders reach, or null.
std::shared_ptr<LgpLink> Lgp_connection();
// Runs after the tasks queued so far on the driver's background queue
// (mouse, scroll, stop of a connection let go) have run.
void Lgp_drainBackground();
// Waits until every connection let go (by close, a restarted exchange or a
// failed start) has stopped, its gateway tunnel released. The session's end
// calls it after the drivers are unloaded: the process may exit next. On the
// main thread the main loop runs meanwhile.
void Lgp_waitForStops();

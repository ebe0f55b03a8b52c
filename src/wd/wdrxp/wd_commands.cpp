// The host's simple commands, virtual-channel packets and the client's
// lock-key LED message.

#include <cstring>

#include "base/bytes.h"
#include "runtime/driver/engine_calls.h"
#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "wd/wdrxp/wd.h"

namespace {

constexpr uint8_t kLedBits = 0x70;
constexpr uint16_t kClientDataToken = 8;

std::string tokenText(const uint8_t* token) {
  // The token is 8 opaque bytes, not a C string: printable ones as they are.
  std::string s;
  for (int i = 0; i < 8; ++i) s += (token[i] >= 0x20 && token[i] < 0x7F) ? char(token[i]) : '.';
  return s;
}

}  // namespace

int32_t Beep(uint16_t frequency, uint16_t duration) {
  (void)frequency;
  (void)duration;
  Eng_calls().beep();
  return 0;
}

int32_t RxpCallback(WdData* wd, const uint8_t*, uint16_t length) {
  AE_TRACE("WD", "CALLBACK: %u", unsigned(length));
  WdChainSet(wd, 11, nullptr, 0);
  wd->flags &= uint16_t(~WDF_CONNECTED);
  return 0;
}

int32_t RxpStopOk(WdData* wd, const uint8_t*, uint16_t) {
  AE_TRACE("WD", "STOP_OK");
  // Only an outstanding STOP_REQUEST is answered by it.
  if (wd->stopDeadline) {
    wd->flags |= WDF_STOP_OK;
    wd->stopDeadline = 0;
  }
  return 0;
}

int32_t RxpBeep(WdData* wd, const uint8_t* data, uint16_t length) {
  uint16_t frequency = length >= 2 ? base::loadLe16(data) : 0;
  uint16_t duration = length >= 4 ? base::loadLe16(data + 2) : 0;
  AE_TRACE("WD", "BEEP: %u, %u", unsigned(frequency), unsigned(duration));
  Beep(frequency, duration);
  wd->flags |= WDF_BEEP;
  return 0;
}

int32_t RxpSetGraphics(WdData* wd, const uint8_t*, uint16_t) {
  AE_TRACE("WD", "SET_GRAPHICS");
  wd->emul->state |= 0x2;
  return 0;
}

int32_t RxpChangeLed(WdData* wd, const uint8_t* data, uint16_t length) {
  RxpEmulState* e = wd->emul;
  WdInfoState* s = Wd_info();
  if (!length || (wd->flags & WDF_TTY) || !(wd->flags & WDF_CONNECTED) || !Wd_keyboardFocus() ||
      !(e->state & EMS_LED_SENT)) {
    AE_TRACE("WD", "CHANGE_LED: ignored");
    return 0;
  }
  uint8_t leds = data[0] & kLedBits;
  if (leds != (s->shiftState & kLedBits)) {
    Eng_calls().setKeyboardLeds(leds);
    s->shiftState = uint8_t((s->shiftState & ~kLedBits) | leds);
  }
  AE_TRACE("WD", "CHANGE_LED: pRxp->ShiftState=0x%02x", unsigned(s->shiftState));
  return 0;
}

int32_t RxpSetLed(WdData* wd) {
  if ((wd->flags & WDF_TTY) || !(wd->flags & WDF_CONNECTED)) return 0;
  WdInfoState* s = Wd_info();
  uint8_t leds = 0;
  Eng_calls().getKeyboardLeds(&leds);
  leds &= kLedBits;
  s->shiftState = uint8_t((s->shiftState & ~kLedBits) | leds);
  AE_TRACE("WD", "SET_LED: pRxp->ShiftState=0x%02x", unsigned(s->shiftState));
  return AppendRXPPacket(wd, 0x37, &leds, 1);
}

int32_t RxpVirtualFlush(WdData* wd, const uint8_t* data, uint16_t length) {
  if (length < 2) return 0;
  AE_TRACE("WD", "VIRTUAL_FLUSH: Channel %d, Mask 0x%x", int(data[0]), unsigned(data[1]));
  uint8_t body[2] = {data[0], data[1]};
  VdInformation info{7, body, 2, 0};
  uint16_t size = kVdSetBlockLength;
  int32_t rc = WdCallVd(wd, data[0], kWdSetInformation, &info, &size);
  AE_TRACE("WD", "VIRTUAL_FLUSH: rc %d", int(rc));
  return 0;
}

int32_t RxpClientData(WdData* wd, const uint8_t* data, uint16_t length) {
  // Without the whole token there is nothing to file the data under.
  if (length < kClientDataToken) {
    AE_TRACE("WD", "SET_CLIENT_DATA: refused, bc %u is shorter than the token", unsigned(length));
    return 0;
  }
  AE_TRACE("WD", "SET_CLIENT_DATA: bc %u Token %s", unsigned(length), tokenText(data).c_str());
  auto& list = Wd_info()->clientData;
  WdClientData entry;
  std::memcpy(entry.token, data, kClientDataToken);
  try {
    entry.data.assign(data + kClientDataToken, data + length);
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (std::memcmp(it->token, entry.token, kClientDataToken) != 0) continue;
      list.erase(it);
      break;
    }
    list.insert(list.begin(), std::move(entry));
  } catch (const std::bad_alloc&) {
    AE_TRACE("WD", "SET_CLIENT_DATA: no memory");
  }
  return 0;
}

int32_t ProcessRXPVirtualPacket(WdData* wd, uint16_t channel, const uint8_t* data, uint16_t length) {
  if (channel >= kWdChannels) return 0;
  AE_TRACE("WD", "VIRTUAL_WRITE(%u): bc %u", unsigned(channel), unsigned(length));
  const auto& c = Wd_info()->channels[channel];
  if (!c.proc) return 0;
  return c.proc(c.user, reinterpret_cast<void*>(uintptr_t(channel)), data, length);
}

// A plug-in channel that owns the number takes the packet; the channel
// drivers never see it.
int32_t RxpVirtualWrite(WdData* wd, const uint8_t* data, uint16_t length) {
  if (!data || length < 2) return 0;
  const WdPluginChannelHooks* plugins = Wd_pluginChannelHooks();
  if (plugins && plugins->recvPacket && plugins->recvPacket(data[0], data + 1, uint32_t(length - 1))) return 0;
  ProcessRXPVirtualPacket(wd, data[0], data + 1, uint16_t(length - 1));
  return 0;
}

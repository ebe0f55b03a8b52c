// The host's simple commands and virtual-channel packets.

#include "engine/trace.h"
#include "wd/wdrxp/wd.h"

int32_t RxpStopOk(WdData* wd, const uint8_t*, uint16_t) {
  wd->flags |= WDF_STOP_OK;
  return 0;
}

int32_t RxpBeep(WdData* wd, const uint8_t*, uint16_t) {
  wd->flags |= WDF_BEEP;
  return 0;
}

int32_t RxpCallback(WdData*, const uint8_t*, uint16_t) { return 0; }
int32_t RxpSetGraphics(WdData*, const uint8_t*, uint16_t) { return 0; }
int32_t RxpChangeLed(WdData*, const uint8_t*, uint16_t) { return 0; }
int32_t RxpVirtualFlush(WdData*, const uint8_t*, uint16_t) { return 0; }
int32_t RxpClientData(WdData*, const uint8_t*, uint16_t) { return 0; }

// Channel data goes to the driver registered on its channel; without one it
// is dropped.
int32_t RxpVirtualWrite(WdData*, const uint8_t* data, uint16_t length) {
  if (length < 2) return 0;
  AE_TRACE("WD", "RxpVirtualWrite: channel %d, %u bytes", int(data[0]), unsigned(length - 1));
  return 0;
}

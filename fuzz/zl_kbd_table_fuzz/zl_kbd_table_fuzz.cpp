// A keyboard layout table from the host: byte 0 holds the lock keys, the
// rest is the table block. It goes through the same check a transfer's
// table gets; a table taken is typed on with every scan code, and, stored as
// a ".zlk" file, converted to itself by the conversion engine.
#include <cstdint>

#include "../support/zl_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x10000) return 0;
  zlfuzz::start(100000, 100000);
  ZL_Font_Kbd_Init();
  const uint8_t* table = data + 1;
  size_t n = size - 1;
  if (ZLInternalAddKbdTableToMemoryCache(0x409, table, n)) {
    zlfuzz::typeEverything(0x409, data[0]);
    ZLUnloadKbdLayout(0x409);
  }
  ZLInternalWriteKbdTableToCacheFile(0x40C, table, n);
  zlfuzz::convertEverything(0x40C, 0x40C);
  ZL_Font_Kbd_Exit();
  return 0;
}

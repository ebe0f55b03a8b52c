// Mouse input: the host's position and attribute commands.

#include "wd/wdrxp/wd.h"

int32_t RxpSetMousePosition(WdData*, const uint8_t*, uint16_t) { return 0; }
int32_t RxpSetMouseAttribute(WdData*, const uint8_t*, uint16_t) { return 0; }

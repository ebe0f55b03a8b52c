// The channel monitor: the host's pings and the client's answers.

#include "wd/wdrxp/wd.h"

int32_t RxpChannelMonitor(WdData*, const uint8_t*, uint16_t) { return 0; }

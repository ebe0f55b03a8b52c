// The host's reconnect cookie and credentials requests.

#include "wd/wdrxp/wd.h"

int32_t RxpCookie(WdData*, const uint8_t*, uint16_t) { return 0; }
int32_t RxpSendCreds(WdData*, const uint8_t*, uint16_t) { return 0; }

#include "channels/twi/twi_pal_stub.h"

int32_t TWI_PalStubMinusOne(...) { return -1; }

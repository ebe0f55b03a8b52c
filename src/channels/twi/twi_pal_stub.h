#pragma once
// The platform stub that stands where a platform service does not exist:
// it takes any arguments, does nothing and fails.

#include <cstdint>

int32_t TWI_PalStubMinusOne(...);

#pragma once
// The steps every access-layer operation shares.

#include "channels/smartcard/sca/sca.h"
#include "channels/smartcard/sca/sca_trace.h"

// Step 2: the call table must be available; platform is the trace's word.
inline bool scaTableAvailable(const char* platform) {
  if (Sca_callTable().available) return true;
  SCA_ERROR("There is no %s smart card support. This SCA exported interface should not have been called", platform);
  return false;
}
#define SCA_REQUIRE_TABLE(platform) scaTableAvailable(platform)

#define SCA_INVALID_PARAMETER() SCA_ERROR("Invalid parameter")

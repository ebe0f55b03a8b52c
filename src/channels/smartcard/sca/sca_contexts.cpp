// Resource-manager contexts and the layer's capabilities.

#include <cstring>

#include "channels/smartcard/sca/sca_frame.h"
#include "engine/core/ncs.h"
#include "runtime/driver/code_page.h"
#include "runtime/hooks.h"

namespace {
// Handed out when PC/SC has no context to give (913); never reused.
uint32_t gPseudoContext = 1;
}  // namespace

// Creates a context for the caller. The output is zeroed before any check, so each early return
// leaves 0, which SCA_Connect and SCA_ReleaseContext reject as a context.
uint32_t SCA_EstablishContext(uint32_t Scope, const void* pReserved1, const void* pReserved2, uint32_t* phRMContext) {
  SCA_INFO("SCA_EstablishContext: Entry");
  SCA_INFO("Scope: 0x%lx, pReserved1: 0x%lx, pReserved2: 0x%lx, phRMContext: 0x%lx", scaHex(Scope),
           scaPtr(pReserved1), scaPtr(pReserved2), scaPtr(phRMContext));
  if (phRMContext) *phRMContext = 0;
  if (!SCA_REQUIRE_TABLE("Mac")) return SCA_E_INVALID_VALUE;
  if (pReserved1 || pReserved2 || !phRMContext) {
    SCA_INVALID_PARAMETER();
    return SCA_E_INVALID_PARAMETER;
  }
  uint32_t rc = Sca_callTable().establishContext(Scope, nullptr, nullptr, phRMContext);
  // A table without contexts still has to yield a nonzero value, since 0 counts as no context. The
  // counter starts at 1, so the first caller gets 1 and the next gets 2.
  if (rc == SCA_NOT_PROVIDED) {
    *phRMContext = gPseudoContext++;
    rc = 0;
  } else if (rc == SCA_E_NO_SERVICE) {
    SCA_ERROR("The smart card resource manager is not running");
  }
  if (rc != 0) {
    *phRMContext = 0;
    SCA_ERROR("SCA_EstablishContext failed. rc = 0x%lx", scaHex(rc));
    return rc;
  }
  SCA_INFO("SCA_EstablishContext: Exit");
  return 0;
}

// Releases a context and sets the caller's variable to 0 whatever the outcome, so a failed release
// cannot be repeated through the same variable.
uint32_t SCA_ReleaseContext(uint32_t* phRMContext) {
  SCA_INFO("SCA_ReleaseContext: Entry");
  SCA_INFO("phRMContext: 0x%lx", scaPtr(phRMContext));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("Mac")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!phRMContext || *phRMContext == 0) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    SCA_INFO("(*phRMContext): 0x%lx", scaHex(*phRMContext));
    rc = Sca_callTable().releaseContext(*phRMContext);
    // Lets the made-up contexts from SCA_EstablishContext be released like real ones on a table
    // that does not provide the call.
    if (rc == SCA_NOT_PROVIDED) rc = 0;
    if (rc != 0) {
      // Some host versions fail releases with non-PC/SC codes; configurable.
      uint32_t os = Host_getOSVersionBCD();
      // Both bounds are inclusive. With the defaults 0x1045 is inside the range and 0x1050 is
      // outside; a minimum above the maximum switches the exception off.
      int32_t lo = EngGetProfileInt("RIVorovu", "MacSmartcardBugMinOSVersion", 0x1043);
      int32_t hi = EngGetProfileInt("RIVorovu", "MacSmartcardBugMaxOSVersion", 0x1049);
      SCA_INFO("OS version: 0x%lx, MacSmartcardBugMinOSVersion: 0x%lx, MacSmartcardBugMaxOSVersion: 0x%lx",
               scaHex(os), scaHex(uint32_t(lo)), scaHex(uint32_t(hi)));
      // Widening to 64 bits keeps a negative profile value negative instead of turning it into a
      // huge unsigned one. The mask tests for the PC/SC error family: 0x80100006 reduces to
      // 0x80100000 and is still reported, while a code such as 5 is ignored.
      if (int64_t(os) >= lo && int64_t(os) <= hi && (rc & ~0xFFu) != 0x80100000u) {
        SCA_INFO("SCAMS_ReleaseContext BUG detected and ignored (rc <- 0)");
        rc = 0;
      }
    }
  }
  if (phRMContext) *phRMContext = 0;
  if (rc != 0) SCA_ERROR("SCA_ReleaseContext failed. rc = 0x%lx", scaHex(rc));
  else SCA_INFO("SCA_ReleaseContext: Exit");
  return rc;
}

// Answers in two steps: the type fixes the required size, then the buffer decides what happens. A
// null buffer gets just the size and a return of 0, a short one gets the size and an error, and a
// sufficient one is filled. The call table is not required up front, so the native-support query
// can answer 0 instead of failing.
uint32_t SCA_GetCapability(SCA_CAPABILITY* pCapability) {
  SCA_INFO("SCA_GetCapability: Entry");
  SCA_INFO("pCapability: 0x%lx", scaPtr(pCapability));
  if (!pCapability) {
    SCA_INVALID_PARAMETER();
    return SCA_E_INVALID_PARAMETER;
  }
  SCA_CAPABILITY& c = *pCapability;
  SCA_INFO("pCapability->CapabilityType: 0x%lx, pCapability->pCapabilityData: 0x%lx, "
           "pCapability->CapabilityDataByteCount on input: %d",
           scaHex(c.CapabilityType), scaPtr(c.pCapabilityData), int(c.CapabilityDataByteCount));
  uint32_t size = 0;
  uint32_t rc = 0;
  switch (c.CapabilityType) {
    case SCA_CAPABILITY_TYPE_NATIVE_OS_SCARD_SUPPORT:
      SCA_INFO("Querying for native operating system smart card support");
      size = 4;
      break;
    case SCA_CAPABILITY_TYPE_STRING_ENCODING:
      SCA_INFO("Querying for string encoding type");
      size = 8;
      break;
    case SCA_CAPABILITY_TYPE_SPECIAL_COMMANDS:
      SCA_INFO("Querying for Support for special non-PC/SC standard functions");
      size = 4;
      break;
    default:
      SCA_ERROR("Capability type not handled");
      // size stays 0 for an unknown type, which skips the whole buffer section below.
      c.CapabilityDataByteCount = 0;
      rc = SCA_E_INVALID_PARAMETER;
  }
  if (size != 0) {
    if (!c.pCapabilityData) {
      c.CapabilityDataByteCount = size;
      SCA_INFO("Returning the required size of the buffer to receive capability-specific data");
    } else if (c.CapabilityDataByteCount < size) {
      c.CapabilityDataByteCount = size;
      SCA_ERROR("Insufficient buffer size");
      SCA_INFO("Returning only the required size of the buffer to receive capability-specific data");
      rc = SCA_E_INSUFFICIENT_BUFFER;
    } else {
      auto* data = static_cast<uint8_t*>(c.pCapabilityData);
      c.CapabilityDataByteCount = size;
      if (c.CapabilityType == SCA_CAPABILITY_TYPE_NATIVE_OS_SCARD_SUPPORT) {
        uint32_t v = Sca_callTable().available ? 1 : 0;
        // Copied bytewise because the caller's buffer carries no promise of alignment for a
        // uint32_t.
        std::memcpy(data, &v, 4);
      } else if (c.CapabilityType == SCA_CAPABILITY_TYPE_STRING_ENCODING) {
        data[0] = 1;
        // A nonzero profile entry overrides the system's code page; 0 or a missing entry falls
        // back to the locale default.
        uint32_t page = uint32_t(EngGetProfileLong("SmartCard", "PCSCCodePage", 0));
        if (page == 0) page = LocaleGetDefaultCodePage();
        std::memcpy(data + 4, &page, 4);
        // Neither source gave a page. The buffer has already been written by now, so the zero
        // count and the error code tell the caller to disregard it.
        if (page == 0) {
          SCA_ERROR("Failed to retrieve the code-page identifier for an ANSI-based system");
          c.CapabilityDataByteCount = 0;
          rc = SCA_F_UNKNOWN_ERROR;
        } else {
          SCA_INFO("String encoding is ANSI/ASCII. Code page: %d", int(page));
        }
      } else {
        // Builds a bit mask. 0x2 is set in every answer, while 0x4 and 0x8 depend on the table:
        // with both provider-name calls supported the result is 0xE, with neither it is 0x2.
        uint32_t v = 0;
        SCA_INFO("There is no support for SCA_CancelTransaction");
        v |= 0x2;
        SCA_INFO("There is support for SCA_IsValidRMContext");
        if (Sca_callTable().getCardTypeProviderNameSupported) {
          v |= 0x4;
          SCA_INFO("There is support for SCA_GetCardTypeProviderName");
        }
        if (Sca_callTable().setCardTypeProviderNameSupported) {
          v |= 0x8;
          SCA_INFO("There is support for SCA_SetCardTypeProviderName");
        }
        std::memcpy(data, &v, 4);
      }
    }
  }
  SCA_INFO("pCapability->CapabilityDataByteCount on output: %d", int(c.CapabilityDataByteCount));
  SCA_INFO("SCA_GetCapability: Exit");
  return rc;
}

// No capability can be written, so every call returns SCA_E_INVALID_PARAMETER. The branches differ
// only in what they log.
uint32_t SCA_SetCapability(SCA_CAPABILITY* pCapability) {
  SCA_INFO("SCA_SetCapability: Entry");
  SCA_INFO("pCapability: 0x%lx", scaPtr(pCapability));
  if (pCapability && pCapability->pCapabilityData) {
    SCA_INFO("pCapability->CapabilityType: 0x%lx, pCapability->pCapabilityData: 0x%lx, "
             "pCapability->CapabilityDataByteCount: %d",
             scaHex(pCapability->CapabilityType), scaPtr(pCapability->pCapabilityData),
             int(pCapability->CapabilityDataByteCount));
    SCA_ERROR("Invalid capability type. The specific capability is not writable.");
  } else {
    SCA_INVALID_PARAMETER();
  }
  return SCA_E_INVALID_PARAMETER;
}

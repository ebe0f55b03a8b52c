// The smart-card database: provider identifiers, card types, interfaces,
// reader groups and readers. Sizes follow PC/SC: no buffer asks for one.

#include <cstring>

#include "channels/smartcard/sca/sca_frame.h"

namespace {
// Runs the database queries through one pattern: trace the arguments, require the call table,
// check the pointers, call the table's slot, then settle the output on failure. Each query keeps
// its outcome in rc, so every failure leaves through a single exit that clears the output and
// hands the code to fail, which traces it and returns it unchanged. Counts are both input and
// output: the caller sets the capacity before the call and reads the size after it.
// SCA_E_INSUFFICIENT_BUFFER is the one failure that leaves a count standing, because the caller
// needs it to size the next attempt.
uint32_t fail(const char* op, uint32_t rc) {
  SCA_ERROR("%s failed. rc = 0x%lx", op, scaHex(rc));
  return rc;
}
}  // namespace

uint32_t SCA_GetProviderId(uint32_t hRMContext, const char* pCardType, uint8_t* pGuidProvider) {
  SCA_INFO("SCA_GetProviderId: Entry");
  SCA_INFO("hRMContext: 0x%lx, pCardType: %s, pGuidProvider: 0x%lx", scaHex(hRMContext),
           pCardType ? pCardType : "(null)", scaPtr(pGuidProvider));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("MS Windows")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!pCardType || !pGuidProvider) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    rc = Sca_callTable().getProviderId(hRMContext, pCardType, pGuidProvider);
    if (rc != 0) SCA_ERROR("SCAMS_GetProviderId call failed");
  }
  if (rc != 0) {
    // A failed lookup leaves 16 zero bytes rather than whatever the caller's buffer held. The null
    // check is needed because a null pGuidProvider is itself one of the ways to get here.
    if (pGuidProvider) std::memset(pGuidProvider, 0, 16);
    return fail("SCA_GetProviderId", rc);
  }
  RXP_TRACE(kTraceSca, kScaInfo, "The provider's GUID was retrieved. (*pGuidProvider):");
  // Dumps the 16 identifier bytes, and only after success, when they hold a real answer.
  if (Ae_Trace_IsEnabled()) Ae_Trace_WriteRecord(kAeRecDataDump, 0, 16, kAePayloadRaw, pGuidProvider);
  SCA_INFO("SCA_GetProviderId: Exit");
  return 0;
}

uint32_t SCA_ListCardTypes(uint32_t hRMContext, const uint8_t* pATR, const uint8_t* pGuidInterfaces,
                           uint32_t NumberOfInterfaces, char* pCardTypes, uint32_t* pCardTypesByteCount) {
  SCA_INFO("SCA_ListCardTypes: Entry");
  SCA_INFO("hRMContext: 0x%lx, pATR: 0x%lx, pGuidInterfaces: 0x%lx, NumberOfInterfaces: %d, pCardTypes: 0x%lx, "
           "pCardTypesByteCount: 0x%lx",
           scaHex(hRMContext), scaPtr(pATR), scaPtr(pGuidInterfaces), int(NumberOfInterfaces), scaPtr(pCardTypes),
           scaPtr(pCardTypesByteCount));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("MS Windows")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!pCardTypesByteCount) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    // The count is read even when pCardTypes is null, so a caller asking only for the size must
    // still initialise it.
    SCA_INFO("(*pCardTypesByteCount) on input: %d", int(*pCardTypesByteCount));
    rc = Sca_callTable().listCards(hRMContext, pATR, pGuidInterfaces, NumberOfInterfaces, pCardTypes,
                                   pCardTypesByteCount);
    if (rc != 0) SCA_ERROR("SCAMS_ListCardTypes call failed");
    else {
      SCA_INFO("(*pCardTypesByteCount) on output: %d", int(*pCardTypesByteCount));
      // Success with nothing listed becomes an error, so a caller that gets 0 can rely on a
      // nonzero count.
      if (*pCardTypesByteCount == 0) rc = SCA_E_NO_READERS_AVAILABLE;
    }
  }
  if (rc != 0) {
    if (pCardTypesByteCount && rc != SCA_E_INSUFFICIENT_BUFFER) *pCardTypesByteCount = 0;
    return fail("SCA_ListCardTypes", rc);
  }
  SCA_INFO("SCA_ListCardTypes: Exit");
  return 0;
}

uint32_t SCA_ListInterfaces(uint32_t hRMContext, const char* pCardType, uint8_t* pGuidInterfaces,
                            uint32_t* pNumberOfInterfaces) {
  SCA_INFO("SCA_ListInterfaces: Entry");
  SCA_INFO("hRMContext: 0x%lx, pCardType: %s, pGuidInterfaces: 0x%lx, pNumberOfInterfaces: 0x%lx",
           scaHex(hRMContext), pCardType ? pCardType : "(null)", scaPtr(pGuidInterfaces),
           scaPtr(pNumberOfInterfaces));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("MS Windows")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!pCardType || !pNumberOfInterfaces) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    SCA_INFO("(*pNumberOfInterfaces) on input: %d", int(*pNumberOfInterfaces));
    rc = Sca_callTable().listInterfaces(hRMContext, pCardType, pGuidInterfaces, pNumberOfInterfaces);
    if (rc != 0) {
      SCA_ERROR("SCAMS_ListInterfaces call failed");
      // Asks again without a buffer so that the count holds the number needed. With room for 2 and
      // 5 interfaces present, the second call sets the count to 5 and returns 0, yet rc stays
      // SCA_E_INSUFFICIENT_BUFFER because the buffer was not filled. If the second call fails, its
      // own code replaces the first.
      if (rc == SCA_E_INSUFFICIENT_BUFFER) {
        uint32_t again = Sca_callTable().listInterfaces(hRMContext, pCardType, nullptr, pNumberOfInterfaces);
        rc = again ? again : SCA_E_INSUFFICIENT_BUFFER;
      }
    }
  }
  if (rc != 0) {
    if (pNumberOfInterfaces && rc != SCA_E_INSUFFICIENT_BUFFER) *pNumberOfInterfaces = 0;
    return fail("SCA_ListInterfaces", rc);
  }
  // A count of zero is a valid answer here; it is not turned into an error as it is for card types
  // and readers.
  SCA_INFO("(*pNumberOfInterfaces) on output: %d", int(*pNumberOfInterfaces));
  SCA_INFO("SCA_ListInterfaces: Exit");
  return 0;
}

uint32_t SCA_ListReaderGroups(uint32_t hRMContext, char* pReaderGroups, uint32_t* pReaderGroupsByteCount) {
  SCA_INFO("SCA_ListReaderGroups: Entry");
  SCA_INFO("hRMContext: 0x%lx, pReaderGroups: 0x%lx, pReaderGroupsByteCount: 0x%lx", scaHex(hRMContext),
           scaPtr(pReaderGroups), scaPtr(pReaderGroupsByteCount));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("MS Windows")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!pReaderGroupsByteCount) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    SCA_INFO("(*pReaderGroupsByteCount) on input: %d", int(*pReaderGroupsByteCount));
    rc = Sca_callTable().listReaderGroups(hRMContext, pReaderGroups, pReaderGroupsByteCount);
    if (rc != 0) SCA_ERROR("SCAMS_ListReaderGroups call failed");
  }
  if (rc != 0) {
    // Any other failure zeroes the count, so a caller that ignores the return code finds an empty
    // list instead of its own capacity.
    if (pReaderGroupsByteCount && rc != SCA_E_INSUFFICIENT_BUFFER) *pReaderGroupsByteCount = 0;
    return fail("SCA_ListReaderGroups", rc);
  }
  SCA_INFO("(*pReaderGroupsByteCount) on output: %d", int(*pReaderGroupsByteCount));
  SCA_INFO("SCA_ListReaderGroups: Exit");
  return 0;
}

uint32_t SCA_ListReaders(uint32_t hRMContext, const char* pReaderGroups, char* pReaders,
                         uint32_t* pReadersByteCount) {
  SCA_INFO("SCA_ListReaders: Entry");
  SCA_INFO("hRMContext: 0x%lx, pReaderGroups: 0x%lx, pReaders: 0x%lx, pReadersByteCount: 0x%lx", scaHex(hRMContext),
           scaPtr(pReaderGroups), scaPtr(pReaders), scaPtr(pReadersByteCount));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("MS Windows")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!pReadersByteCount) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    SCA_INFO("(*pReadersByteCount) on input: %d", int(*pReadersByteCount));
    rc = Sca_callTable().listReaders(hRMContext, pReaderGroups, pReaders, pReadersByteCount);
    // Traced before rc is looked at, so a size query leaves its count in the trace even when it
    // fails.
    if (!pReaders) SCA_INFO(" size %d", int(*pReadersByteCount));
    if (rc != 0) SCA_ERROR("SCARD_ListReaders call failed");
    else {
      SCA_INFO("(*pReadersByteCount) on output: %d", int(*pReadersByteCount));
      // An empty reader list is reported as SCA_E_NO_READERS_AVAILABLE and then takes the failure
      // exit like a failed call.
      if (*pReadersByteCount == 0) rc = SCA_E_NO_READERS_AVAILABLE;
    }
  }
  if (rc != 0) {
    if (pReadersByteCount && rc != SCA_E_INSUFFICIENT_BUFFER) *pReadersByteCount = 0;
    return fail("SCA_ListReaders", rc);
  }
  SCA_INFO("SCA_ListReaders: Exit");
  return 0;
}

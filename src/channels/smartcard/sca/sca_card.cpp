// Card connections: connect, status, transactions, APDUs, control codes and
// reader attributes. The connection list remembers each card handle's
// protocol, because short commands on T=0 are padded to five bytes.

#include <cstring>
#include <new>

#include <PCSC/reader.h>

#include "channels/smartcard/sca/sca_frame.h"

namespace {

// One remembered connection in a singly linked list. An entry is made after a successful connect
// or reconnect and lives until remove_connect_info deletes it. add_connect_info keeps at most one
// entry per card handle, so lookups and removals can stop at the first match.
struct ConnectInfo {
  uint32_t card;
  // The active protocol reported by the call table, not the mask of preferred protocols the caller
  // asked for. SCA_Transmit compares it with SCARD_PROTOCOL_T0.
  uint32_t protocol;
  ConnectInfo* next;
};
// Head of the list, newest entry first. The list owns its entries, so unlink them through
// remove_connect_info rather than by moving this pointer.
ConnectInfo* gConnections = nullptr;

// The host's control codes: CTL_CODE of device type FILE_DEVICE_SMART_CARD.
constexpr uint32_t kHostSmartCardDevice = 0x31;

// Logs the failure and hands rc back unchanged, so an entry point can end with "return fail(...)"
// once it has cleared its outputs.
uint32_t fail(const char* op, uint32_t rc) {
  SCA_ERROR("%s failed. rc = 0x%lx", op, scaHex(rc));
  return rc;
}

// Whether the card of a connection has left its reader (or the connection
// can no longer tell).
bool cardGone(uint32_t card) {
  // PC/SC takes the ATR length as the buffer's capacity on input and overwrites it with the real
  // length, so it has to start at the full array size.
  uint32_t namesLength = 0, state = 0, protocol = 0, atrLength = kScaAtrSize;
  uint8_t atr[kScaAtrSize];
  uint32_t rc = Sca_callTable().status(card, nullptr, &namesLength, &state, &protocol, atr, &atrLength);
  // These two codes settle the question without the state bits. Other failures yield false, so
  // SCA_Transmit then reports a communication error instead of a removed card.
  if (rc == SCARD_W_REMOVED_CARD || rc == SCARD_E_NO_SMARTCARD) return true;
  return rc == 0 && !(state & SCARD_PRESENT);
}

}  // namespace

// Records the protocol of a fresh handle, replacing an older entry for the same handle so that
// get_connect_protocol cannot find a stale protocol.
void add_connect_info(uint32_t card, uint32_t protocol) {
  for (ConnectInfo* e = gConnections; e; e = e->next) {
    if (e->card == card) {
      // The trace shows the protocol of the old entry that is about to go, not the new one passed
      // in.
      SCA_TRACE(kScaConnections, "ERROR adding handle that exists already handle:0x%08x protocol: %08x",
                unsigned(e->card), unsigned(e->protocol));
      // This deletes the entry e points to. The break must follow at once, because the loop's step
      // would otherwise read e->next from freed memory.
      remove_connect_info(card);
      break;
    }
  }
  auto* e = new (std::nothrow) ConnectInfo{card, protocol, gConnections};
  // Without memory the connection still works, but get_connect_protocol will answer 0 for it, so
  // its short T=0 commands go out unpadded.
  if (!e) return;
  gConnections = e;
  SCA_TRACE(kScaConnections, "Connect added entry handle:0x%08x protocol: %08x", unsigned(card), unsigned(protocol));
}

// Unlinks and frees the entry for a handle; an unknown handle changes nothing. The walk holds the
// address of the link that leads to each entry, so removing the head updates gConnections with the
// same assignment that handles a middle entry.
void remove_connect_info(uint32_t card) {
  for (ConnectInfo** p = &gConnections; *p; p = &(*p)->next) {
    if ((*p)->card == card) {
      ConnectInfo* e = *p;
      *p = e->next;
      SCA_TRACE(kScaConnections, "Connect removed entry handle:0x%08x protocol: %08x", unsigned(e->card),
                unsigned(e->protocol));
      // The trace above reads the entry's fields, so the delete has to stay after it.
      delete e;
      return;
    }
  }
}

// Returns the recorded protocol, or 0 for a handle that is not in the list. Since 0 differs from
// SCARD_PROTOCOL_T0, an unknown handle never triggers padding in SCA_Transmit.
uint32_t get_connect_protocol(uint32_t card) {
  for (ConnectInfo* e = gConnections; e; e = e->next) {
    if (e->card == card) {
      SCA_TRACE(kScaConnections, "Found  entry handle:0x%08x protocol: %08x", unsigned(e->card),
                unsigned(e->protocol));
      return e->protocol;
    }
  }
  return 0;
}

// Turns the PC/SC bit mask, where several bits may be set together, into a single state number
// from 0 to 6. Bits outside the table are ignored, and 0 means that none of the listed bits was
// set.
uint32_t map_card_state(uint32_t bits) {
  static const struct {
    uint32_t bit, state;
  } kStates[] = {{SCARD_SPECIFIC, 6}, {SCARD_NEGOTIABLE, 5}, {SCARD_POWERED, 4}, {SCARD_SWALLOWED, 3},
                 {SCARD_PRESENT, 2},  {SCARD_ABSENT, 1}};
  // The first match wins, so the table must stay ordered from the most to the least specific
  // state. For example, SCARD_PRESENT, SCARD_POWERED and SCARD_NEGOTIABLE together give 5; with
  // SCARD_PRESENT tested first they would give 2.
  for (const auto& s : kStates)
    if (bits & s.bit) return s.state;
  return 0;
}

// Opens a connection through the call table and records its handle and protocol for later
// transmits. The caller gets either a return of 0 with both outputs filled, or an error with every
// output it supplied set to 0.
uint32_t SCA_Connect(uint32_t hRMContext, const char* pReaderName, uint32_t ShareModeFlag,
                     uint32_t PreferredProtocolsBitMask, uint32_t* phSCContext, uint32_t* pActiveProtocol) {
  SCA_INFO("SCA_Connect: Entry");
  SCA_INFO("hRMContext: 0x%lx, pReaderName: %s, ShareModeFlag: 0x%lx, PreferredProtocolsBitMask: 0x%lx, "
           "phSCContext: 0x%lx, pActiveProtocol: 0x%lx",
           scaHex(hRMContext), pReaderName ? pReaderName : "(null)", scaHex(ShareModeFlag),
           scaHex(PreferredProtocolsBitMask), scaPtr(phSCContext), scaPtr(pActiveProtocol));
  uint32_t rc = 0;
  // The table is checked before the parameters, so an unusable table gives SCA_E_INVALID_VALUE
  // even when the arguments are bad too. The other card calls below keep the same order.
  if (!SCA_REQUIRE_TABLE("ios")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!hRMContext || !pReaderName || !phSCContext || !pActiveProtocol) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    rc = Sca_callTable().connect(hRMContext, pReaderName, ShareModeFlag, PreferredProtocolsBitMask, phSCContext,
                                 pActiveProtocol);
    if (rc != 0) SCA_ERROR("SCARD_Connect call failed");
  }
  if (rc != 0) {
    // This path also serves rejected parameters, where either pointer may itself be null, hence
    // the separate tests.
    if (phSCContext) *phSCContext = 0;
    if (pActiveProtocol) *pActiveProtocol = 0;
    return fail("SCA_Connect", rc);
  }
  SCA_INFO("A connection was established with the reader and/or with the smart card, if any, contained in the "
           "reader. (*phSCContext): 0x%lx, (*pActiveProtocol): 0x%lx",
           scaHex(*phSCContext), scaHex(*pActiveProtocol));
  SCA_INFO("SCA_Connect: Exit");
  // Only successful connects get this far, so failed attempts leave no entry behind.
  add_connect_info(*phSCContext, *pActiveProtocol);
  return 0;
}

// Renews a connection under the same handle. A failed attempt clears the caller's protocol but
// leaves the list entry as it was.
uint32_t SCA_Reconnect(uint32_t hSCContext, uint32_t ShareModeFlag, uint32_t PreferredProtocolsBitMask,
                       uint32_t InitializationFlag, uint32_t* pActiveProtocol) {
  SCA_INFO("SCA_Reconnect: Entry");
  SCA_INFO("hSCContext: 0x%lx, ShareModeFlag: 0x%lx, PreferredProtocolsBitMask: 0x%lx, InitializationFlag: 0x%lx, "
           "pActiveProtocol: 0x%lx",
           scaHex(hSCContext), scaHex(ShareModeFlag), scaHex(PreferredProtocolsBitMask), scaHex(InitializationFlag),
           scaPtr(pActiveProtocol));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("Mac")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!hSCContext || !pActiveProtocol) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    rc = Sca_callTable().reconnect(hSCContext, ShareModeFlag, PreferredProtocolsBitMask, InitializationFlag,
                                   pActiveProtocol);
    if (rc != 0) SCA_ERROR("SCAMS_Reconnect call failed");
  }
  if (rc != 0) {
    if (pActiveProtocol) *pActiveProtocol = 0;
    return fail("SCA_Reconnect", rc);
  }
  SCA_INFO("An existing connection was reestablished with the reader and/or with the smart card, if any, "
           "contained in the reader. (*pActiveProtocol): 0x%lx",
           scaHex(*pActiveProtocol));
  SCA_INFO("SCA_Reconnect: Exit");
  // The renewed connection may have settled on another protocol, and a stale entry would make
  // SCA_Transmit pad wrongly. Removing first also keeps add_connect_info from logging its "exists
  // already" error on a normal reconnect.
  remove_connect_info(hSCContext);
  add_connect_info(hSCContext, *pActiveProtocol);
  return 0;
}

// Takes the handle by address so that it can be set to 0 in the caller's variable, which happens
// on success and on failure alike. A second call with the same variable is then rejected as an
// invalid parameter.
uint32_t SCA_Disconnect(uint32_t* phSCContext, uint32_t DispositionFlag) {
  SCA_INFO("SCA_Disconnect: Entry");
  SCA_INFO("phSCContext: 0x%lx, DispositionFlag: 0x%lx", scaPtr(phSCContext), scaHex(DispositionFlag));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("Mac")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!phSCContext || *phSCContext == 0) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    rc = Sca_callTable().disconnect(*phSCContext, DispositionFlag);
    // A table that does not provide this call counts as success, so the list entry is still
    // dropped and the handle cleared.
    if (rc == SCA_NOT_PROVIDED) rc = 0;
    if (rc != 0) SCA_ERROR("SCARD_Disconnect call failed");
  }
  if (rc != 0) {
    if (phSCContext) *phSCContext = 0;
    return fail("SCA_Disconnect", rc);
  }
  // Must run before the handle is zeroed, because the handle is the key that finds the entry.
  remove_connect_info(*phSCContext);
  *phSCContext = 0;
  SCA_INFO("SCA_Disconnect: Exit");
  return 0;
}

// Reports reader names, card state, protocol and ATR, translating the state from bits to a number.
// The ATR buffer must hold at least kScaAtrSize bytes. pReaderNames may be null, but its count
// pointer may not.
uint32_t SCA_Status(uint32_t hSCContext, char* pReaderNames, uint32_t* pReaderNamesByteCount,
                    uint32_t* pReaderCardStateFlag, uint32_t* pActiveProtocol, uint8_t* pATR, uint32_t* pATRByteCount) {
  SCA_INFO("SCA_Status: Entry");
  SCA_INFO("hSCContext: 0x%lx, pReaderNames: 0x%lx, pReaderNamesByteCount: 0x%lx, pReaderCardStateFlag: 0x%lx, "
           "pActiveProtocol: 0x%lx, pATR: 0x%lx, pATRByteCount: 0x%lx",
           scaHex(hSCContext), scaPtr(pReaderNames), scaPtr(pReaderNamesByteCount), scaPtr(pReaderCardStateFlag),
           scaPtr(pActiveProtocol), scaPtr(pATR), scaPtr(pATRByteCount));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("Mac")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!hSCContext || !pReaderNamesByteCount || !pReaderCardStateFlag || !pActiveProtocol || !pATR ||
             !pATRByteCount || *pATRByteCount < kScaAtrSize) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    SCA_INFO("(*pReaderNamesByteCount) on input: %d. (*pATRByteCount) on input: %d", int(*pReaderNamesByteCount),
             int(*pATRByteCount));
    rc = Sca_callTable().status(hSCContext, pReaderNames, pReaderNamesByteCount, pReaderCardStateFlag,
                                pActiveProtocol, pATR, pATRByteCount);
    if (rc != 0) SCA_ERROR("SCARD_Status call failed");
  }
  if (rc != 0) {
    // With a buffer that is too small, the count stays as the call left it so that the caller can
    // learn the size needed. Any other error clears it.
    if (pReaderNamesByteCount && rc != SCA_E_INSUFFICIENT_BUFFER) *pReaderNamesByteCount = 0;
    if (pReaderCardStateFlag) *pReaderCardStateFlag = 0;
    if (pActiveProtocol) *pActiveProtocol = 0;
    if (pATRByteCount) *pATRByteCount = 0;
    return fail("SCA_Status", rc);
  }
  // Until here the caller's variable holds raw PC/SC bits; it is overwritten with the mapped
  // number just below.
  uint32_t state = map_card_state(*pReaderCardStateFlag);
  // A protocol already fixed at T=0 or T=1 means that negotiation is over, so state 5 is raised to
  // 6. With SCARD_NEGOTIABLE set and T=1 active, the caller sees 6; with any other protocol value
  // it stays 5.
  if (state == 5 && (*pActiveProtocol == SCARD_PROTOCOL_T0 || *pActiveProtocol == SCARD_PROTOCOL_T1)) state = 6;
  *pReaderCardStateFlag = state;
  SCA_INFO("The current status of the connection was determined: (*pReaderCardStateFlag): 0x%lx, "
           "(*pActiveProtocol): 0x%lx",
           scaHex(state), scaHex(*pActiveProtocol));
  SCA_INFO("(*pReaderNamesByteCount) on output: %d", int(*pReaderNamesByteCount));
  SCA_INFO("(*pATRByteCount) on output: %d", int(*pATRByteCount));
  SCA_INFO("SCA_Status: Exit");
  return 0;
}

// Passes the request on for an existing connection and keeps no local record of it, so pairing
// with SCA_EndTransaction is up to the caller.
uint32_t SCA_BeginTransaction(uint32_t hSCContext) {
  SCA_INFO("SCA_BeginTransaction: Entry");
  SCA_INFO("hSCContext: 0x%lx", scaHex(hSCContext));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("Mac")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!hSCContext) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    rc = Sca_callTable().beginTransaction(hSCContext);
    // If the table lacks transactions, the caller is told 0. Success therefore does not prove that
    // exclusive access is held.
    if (rc == SCA_NOT_PROVIDED) rc = 0;
    if (rc != 0) SCA_ERROR("SCARD_BeginTransaction call failed");
  }
  if (rc != 0) return fail("SCA_BeginTransaction", rc);
  SCA_INFO("SCA_BeginTransaction: Exit");
  return 0;
}

uint32_t SCA_EndTransaction(uint32_t hSCContext, uint32_t DispositionFlag) {
  SCA_INFO("SCA_EndTransaction: Entry");
  SCA_INFO("hSCContext: 0x%lx, DispositionFlag: 0x%lx", scaHex(hSCContext), scaHex(DispositionFlag));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("Mac")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!hSCContext) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    rc = Sca_callTable().endTransaction(hSCContext, DispositionFlag);
    // Matches SCA_BeginTransaction, so a begin that succeeded only because the call is not
    // provided can also be ended without an error.
    if (rc == SCA_NOT_PROVIDED) rc = 0;
    if (rc != 0) SCA_ERROR("SCAMS_EndTransaction call failed");
  }
  if (rc != 0) return fail("SCA_EndTransaction", rc);
  SCA_INFO("SCA_EndTransaction: Exit");
  return 0;
}

// Sends one command and receives its answer. *pRecvBufferByteCount is the buffer's capacity on
// input and the answer's length on output, so it must not be 0 on entry. pRecvPCIBuffer is
// optional.
uint32_t SCA_Transmit(uint32_t hSCContext, const SCA_IO_REQUEST* pSendPCIBuffer, const uint8_t* pSendBuffer,
                      uint32_t SendBufferByteCount, SCA_IO_REQUEST* pRecvPCIBuffer, uint8_t* pRecvBuffer,
                      uint32_t* pRecvBufferByteCount) {
  uint32_t protocol = get_connect_protocol(hSCContext);
  SCA_INFO("SCA_Transmit: Entry");
  SCA_INFO("hSCContext: 0x%lx, pSendPCIBuffer: 0x%lx, pSendBuffer: 0x%lx, SendBufferByteCount: %d, "
           "pRecvPCIBuffer: 0x%lx, pRecvBuffer: 0x%lx, pRecvBufferByteCount: 0x%lx",
           scaHex(hSCContext), scaPtr(pSendPCIBuffer), scaPtr(pSendBuffer), int(SendBufferByteCount),
           scaPtr(pRecvPCIBuffer), scaPtr(pRecvBuffer), scaPtr(pRecvBufferByteCount));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("Mac")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!hSCContext || !pSendPCIBuffer || !pSendBuffer || !pRecvBuffer || !pRecvBufferByteCount ||
             *pRecvBufferByteCount == 0) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    SCA_INFO("pSendPCIBuffer->Protocol: 0x%lx, pSendPCIBuffer->PCIByteCount: %d", scaHex(pSendPCIBuffer->Protocol),
             int(pSendPCIBuffer->PCIByteCount));
    SCA_INFO("(*pRecvBufferByteCount) on input: %d", int(*pRecvBufferByteCount));
    const uint8_t* command = pSendBuffer;
    uint32_t length = SendBufferByteCount;
    // Lives outside the if block because command may point at it until the transmit call returns.
    uint8_t padded[5] = {};
    // A T=0 command header has five bytes, the last being P3. A four-byte command CLA INS P1 P2
    // thus goes out as CLA INS P1 P2 00 with length 5. Commands of five or more bytes, and those
    // on other protocols, are sent from the caller's buffer unchanged.
    if (SendBufferByteCount <= 4 && protocol == SCARD_PROTOCOL_T0) {
      SCA_INFO("WARNING INVALID TRANSMIT BUFFER - padding with zeroes");
      std::memcpy(padded, pSendBuffer, SendBufferByteCount);
      command = padded;
      length = sizeof padded;
    }
    rc = Sca_callTable().transmit(hSCContext, pSendPCIBuffer, command, length, pRecvPCIBuffer, pRecvBuffer,
                                  pRecvBufferByteCount);
    if (rc != 0) SCA_ERROR("SCAMS_Transmit call failed");
    // Every card answer ends in a status word; a success without one (as a
    // card pulled mid-exchange leaves it) is an error, never an empty answer.
    if (rc == 0 && *pRecvBufferByteCount < 2) {
      // The count is tested after the call, when it holds the received length. An answer of just
      // 90 00 has length 2 and passes; 0 or 1 lands here, and cardGone asks the reader again to
      // choose between the two errors.
      rc = cardGone(hSCContext) ? SCARD_W_REMOVED_CARD : SCARD_F_COMM_ERROR;
      SCA_ERROR("SCAMS_Transmit answered %d bytes: no status word", int(*pRecvBufferByteCount));
    }
  }
  if (rc != 0) {
    if (pRecvPCIBuffer) *pRecvPCIBuffer = {0, 0};
    // Cleared on every failure, including a receive buffer that is too small, so unlike SCA_Status
    // this call never returns a required size.
    if (pRecvBufferByteCount) *pRecvBufferByteCount = 0;
    return fail("SCA_Transmit", rc);
  }
  SCA_INFO("Service request data was sent to/received from the smart card");
  SCA_INFO("(*pRecvBufferByteCount) on output: %d", int(*pRecvBufferByteCount));
  SCA_INFO("SCA_Transmit: Exit");
  return 0;
}

// Sends a control code to the reader after translating its numbering. Either buffer may be null if
// its byte count is 0, but the output count pointer is required. Codes whose upper 16 bits are not
// 0x31 are rejected.
uint32_t SCA_Control(uint32_t hSCContext, uint32_t ControlCode, const void* pInBuffer, uint32_t InBufferByteCount,
                     void* pOutBuffer, uint32_t* pOutBufferByteCount) {
  SCA_INFO("SCA_Control: Entry");
  SCA_INFO("hSCContext: 0x%lx, ControlCode: 0x%lx, pInBuffer: 0x%lx, InBufferByteCount: %d, pOutBuffer: 0x%lx, "
           "pOutBufferByteCount: 0x%lx",
           scaHex(hSCContext), scaHex(ControlCode), scaPtr(pInBuffer), int(InBufferByteCount), scaPtr(pOutBuffer),
           scaPtr(pOutBufferByteCount));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("Mac")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!hSCContext || (!pInBuffer && InBufferByteCount) || !pOutBufferByteCount ||
             (!pOutBuffer && *pOutBufferByteCount) || (ControlCode >> 16) != kHostSmartCardDevice) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    SCA_INFO("(*pOutBufferByteCount) on input: %d", int(*pOutBufferByteCount));
    // The host's CTL_CODE(0x31, function, method, access) names function;
    // pcsc-lite numbers the same function from its own base.
    uint32_t code = SCARD_CTL_CODE((ControlCode >> 2) & 0xFFF);
    // Only the 12-bit function number survives the translation; method and access bits are
    // dropped. For example, 0x313520 shifted right by 2 is 0xC4D48, and the mask leaves 0xD48,
    // function 3400. The output count is passed twice: by value as the capacity and by address for
    // the length returned.
    rc = Sca_callTable().control(hSCContext, code, pInBuffer, InBufferByteCount, pOutBuffer, *pOutBufferByteCount,
                                 pOutBufferByteCount);
    if (rc != 0) SCA_ERROR("SCAMS_Control call failed");
  }
  if (rc != 0) {
    if (pOutBufferByteCount) *pOutBufferByteCount = 0;
    return fail("SCA_Control", rc);
  }
  SCA_INFO("A direct low-level communication was conducted with the smart card reader");
  SCA_INFO("(*pOutBufferByteCount) on output: %d", int(*pOutBufferByteCount));
  SCA_INFO("SCA_Control: Exit");
  return 0;
}

// Reads a reader attribute. Passing a null pAttributeValue asks only for its size.
uint32_t SCA_GetReaderCapabilities(uint32_t hSCContext, uint32_t AttributeId, uint8_t* pAttributeValue,
                                   uint32_t* pAttributeValueByteCount) {
  SCA_INFO("SCA_GetReaderCapabilities: Entry");
  SCA_INFO("hSCContext: 0x%lx, AttributeId: 0x%lx, pAttributeValue: 0x%lx, pAttributeValueByteCount: 0x%lx",
           scaHex(hSCContext), scaHex(AttributeId), scaPtr(pAttributeValue), scaPtr(pAttributeValueByteCount));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("Mac")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!hSCContext || !pAttributeValueByteCount) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    SCA_INFO("(*pAttributeValueByteCount) on input: %d", int(*pAttributeValueByteCount));
    // In a size query the caller's count may hold anything, so it is zeroed to keep it from being
    // taken as the capacity of a buffer that does not exist.
    if (!pAttributeValue) *pAttributeValueByteCount = 0;
    rc = Sca_callTable().getAttrib(hSCContext, AttributeId, pAttributeValue, pAttributeValueByteCount);
    if (rc != 0) SCA_ERROR("SCAMS_GetReaderCapabilities call failed");
  }
  if (rc != 0) {
    // The count survives an insufficient-buffer error, so the caller can allocate and retry.
    if (pAttributeValueByteCount && rc != SCA_E_INSUFFICIENT_BUFFER) *pAttributeValueByteCount = 0;
    return fail("SCA_GetReaderCapabilities", rc);
  }
  SCA_INFO("(*pAttributeValueByteCount) on output: %d", int(*pAttributeValueByteCount));
  SCA_INFO("SCA_GetReaderCapabilities: Exit");
  return 0;
}

// Writes a reader attribute. An empty value is refused, so this call cannot be used to clear one.
uint32_t SCA_SetReaderCapabilities(uint32_t hSCContext, uint32_t AttributeId, const uint8_t* pAttributeValue,
                                   uint32_t AttributeValueByteCount) {
  SCA_INFO("SCA_SetReaderCapabilities: Entry");
  SCA_INFO("hSCContext: 0x%lx, AttributeId: 0x%lx, pAttributeValue: 0x%lx, AttributeValueByteCount: %d",
           scaHex(hSCContext), scaHex(AttributeId), scaPtr(pAttributeValue), int(AttributeValueByteCount));
  uint32_t rc = 0;
  if (!SCA_REQUIRE_TABLE("Mac")) {
    rc = SCA_E_INVALID_VALUE;
  } else if (!hSCContext || !pAttributeValue || !AttributeValueByteCount) {
    SCA_INVALID_PARAMETER();
    rc = SCA_E_INVALID_PARAMETER;
  } else {
    RXP_TRACE(kTraceSca, kScaInfo, "(*pAttributeValue):");
    // The mask limits only the length given to the trace record: a value of 0x10004 bytes is
    // recorded with length 4, while setAttrib still receives the full count.
    if (Ae_Trace_IsEnabled())
      Ae_Trace_WriteRecord(kAeRecDataDump, 0, AttributeValueByteCount & 0xFFFF, kAePayloadRaw, pAttributeValue);
    rc = Sca_callTable().setAttrib(hSCContext, AttributeId, pAttributeValue, AttributeValueByteCount);
    if (rc != 0) SCA_ERROR("SCAMS_SetReaderCapabilities call failed");
  }
  if (rc != 0) return fail("SCA_SetReaderCapabilities", rc);
  RXP_TRACE(kTraceSca, kScaInfo, "The write-only reader attribute value was set.");
  SCA_INFO("SCA_SetReaderCapabilities: Exit");
  return 0;
}

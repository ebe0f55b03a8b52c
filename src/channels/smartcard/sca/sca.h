/*
 * Declares the layer's public operations, the records they take and the table of slots underneath.
 * SCA_InitCallTable fills the table's function pointers, and Sca_callTable gives the shared
 * instance that the operations go through. Contexts and cards are plain 32-bit numbers throughout,
 * while the reader states the slots take are pcsc-lite's own structure and differ from the record
 * declared here.
 */
#pragma once
// The smart-card access layer "ORVSCA": the engine's PC/SC operations. Every
// PC/SC call goes through the one call table, whose timed slots run the
// call on the global PC/SC queue and give up after the call limit. Handles
// and counts are the host's 32-bit values; the slots narrow what pcsc-lite
// answers in its 64-bit words and refuse what does not fit.

#include <cstdint>

#include <PCSC/winscard.h>

// Results the layer produces itself (the others pass through from PC/SC).
enum : uint32_t {
  // The slots compare pcsc-lite's results with 0 and SCA_E_INSUFFICIENT_BUFFER directly, so these
  // two must keep PC/SC's values.
  SCA_S_SUCCESS = 0,
  // Also the slots' result when an answer does not fit its word or buffer.
  SCA_E_INTERNAL = 0x80100001,
  SCA_E_INVALID_PARAMETER = 0x80100004,
  SCA_E_NO_MEMORY = 0x80100006,
  SCA_E_INSUFFICIENT_BUFFER = 0x80100008,
  // Given when a slot's wait reaches the call limit, whatever the call itself answers later.
  SCA_E_TIMEOUT = 0x8010000A,
  SCA_E_INVALID_VALUE = 0x80100011,
  SCA_F_UNKNOWN_ERROR = 0x80100014,
  SCA_E_NO_SERVICE = 0x8010001D,
  // The result of the three slots that do no work: getProviderId, listInterfaces and locateCards.
  SCA_E_UNSUPPORTED_FEATURE = 0x80100022,
  SCA_E_NO_READERS_AVAILABLE = 0x8010002E,
  // An operation this platform does not provide.
  SCA_NOT_PROVIDED = 913,
};

// The most ATR bytes the status slot handles: a caller offering 64 gets room for 36. An ISO 7816-3
// ATR has at most 33 bytes, so a whole one fits.
constexpr uint32_t kScaAtrSize = 36;

// Not interchangeable with pcsc-lite's SCARD_READERSTATE, whose fields have other widths and
// another order, so one must never be cast to the other.
struct SCA_READER_STATE {
  const char* pReaderName;
  uint32_t ReaderNameByteCount;  // the caller's; not read
  uint32_t UserData;             // the caller's; not read
  uint32_t CurrentState;
  uint32_t EventState;
  uint8_t ATR[kScaAtrSize];
  uint32_t ATRByteCount;
};

// The host's protocol control record: 8 bytes.
struct SCA_IO_REQUEST {
  // The one field the transmit slot takes from the caller's record.
  uint32_t Protocol;
  // The transmit slot ignores the caller's value and writes 8, the size of this record, into the
  // receive record on success.
  uint32_t PCIByteCount;
};

// One record serves both the get and the set call, with CapabilityType choosing the capability.
struct SCA_CAPABILITY {
  uint32_t CapabilityType;
  void* pCapabilityData;
  uint32_t CapabilityDataByteCount;
};

// Values for CapabilityType in SCA_CAPABILITY.
enum : uint32_t {
  SCA_CAPABILITY_TYPE_NATIVE_OS_SCARD_SUPPORT = 0,
  SCA_CAPABILITY_TYPE_STRING_ENCODING = 1,
  SCA_CAPABILITY_TYPE_SPECIAL_COMMANDS = 2,
};

// The 19 PC/SC slots, in the standard's order of operations; the arguments
// are the standard's in the host's widths.
struct ScaCallTable {
  // context may be null; it is written only on success, and a handle wider than 32 bits is
  // refused. The two reserved pointers are not passed on.
  uint32_t (*establishContext)(uint32_t scope, const void* reserved1, const void* reserved2, uint32_t* context);
  uint32_t (*releaseContext)(uint32_t context);
  uint32_t (*getProviderId)(uint32_t context, const char* card, uint8_t* guid);
  // Answers from a fixed list without asking pcsc-lite. A buffer that is too small sets the length
  // to 0 rather than to the size needed.
  uint32_t (*listCards)(uint32_t context, const uint8_t* atr, const uint8_t* guids, uint32_t guidCount, char* cards,
                        uint32_t* cardsLength);
  uint32_t (*listInterfaces)(uint32_t context, const char* card, uint8_t* guids, uint32_t* guidCount);
  // cardsLength, groupsLength and readersLength are required in the list slots, while the buffer
  // may be null to ask for the size.
  uint32_t (*listReaderGroups)(uint32_t context, char* groups, uint32_t* groupsLength);
  uint32_t (*listReaders)(uint32_t context, const char* groups, char* readers, uint32_t* readersLength);
  // Takes pcsc-lite's state records and updates them in place. The call limit still applies, so a
  // timeout longer than the limit ends in SCA_E_TIMEOUT.
  uint32_t (*getStatusChange)(uint32_t context, uint32_t timeout, SCARD_READERSTATE* states, uint32_t count);
  uint32_t (*locateCards)(uint32_t context, const char* cards, SCARD_READERSTATE* states, uint32_t count);
  // reader must not be null; card and activeProtocol may be.
  uint32_t (*connect)(uint32_t context, const char* reader, uint32_t shareMode, uint32_t protocols, uint32_t* card,
                      uint32_t* activeProtocol);
  uint32_t (*reconnect)(uint32_t card, uint32_t shareMode, uint32_t protocols, uint32_t initialization,
                        uint32_t* activeProtocol);
  uint32_t (*disconnect)(uint32_t card, uint32_t disposition);
  // Both lengths are required. The names come back as a multi-string, so the length can be one
  // more than pcsc-lite's.
  uint32_t (*status)(uint32_t card, char* names, uint32_t* namesLength, uint32_t* state, uint32_t* protocol,
                     uint8_t* atr, uint32_t* atrLength);
  uint32_t (*beginTransaction)(uint32_t card);
  uint32_t (*endTransaction)(uint32_t card, uint32_t disposition);
  // recvLength holds the room on entry and the answer's bytes on success; recvPci may be null.
  uint32_t (*transmit)(uint32_t card, const SCA_IO_REQUEST* sendPci, const uint8_t* send, uint32_t sendLength,
                       SCA_IO_REQUEST* recvPci, uint8_t* recv, uint32_t* recvLength);
  // Room and answer length are separate here: outSize goes in, returned comes out.
  uint32_t (*control)(uint32_t card, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outSize,
                      uint32_t* returned);
  uint32_t (*getAttrib)(uint32_t card, uint32_t id, uint8_t* value, uint32_t* valueLength);
  uint32_t (*setAttrib)(uint32_t card, uint32_t id, const uint8_t* value, uint32_t valueLength);
  // SCA_InitCallTable leaves this field and the three after it as they were.
  uint32_t reserved;
  uint32_t getCardTypeProviderNameSupported;
  uint32_t setCardTypeProviderNameSupported;
  uint8_t available;
};

int32_t SCA_Load();
int32_t SCA_Unload();
// Sets the 19 function pointers and returns its argument; a null table is returned unchanged.
ScaCallTable* SCA_InitCallTable(ScaCallTable* table);
// The layer's one call table.
ScaCallTable& Sca_callTable();

uint32_t SCA_GetCapability(SCA_CAPABILITY* pCapability);
uint32_t SCA_SetCapability(SCA_CAPABILITY* pCapability);
uint32_t SCA_EstablishContext(uint32_t Scope, const void* pReserved1, const void* pReserved2, uint32_t* phRMContext);
// Takes a pointer to the context, where the releaseContext slot takes the value.
uint32_t SCA_ReleaseContext(uint32_t* phRMContext);
uint32_t SCA_GetProviderId(uint32_t hRMContext, const char* pCardType, uint8_t* pGuidProvider);
uint32_t SCA_ListCardTypes(uint32_t hRMContext, const uint8_t* pATR, const uint8_t* pGuidInterfaces,
                           uint32_t NumberOfInterfaces, char* pCardTypes, uint32_t* pCardTypesByteCount);
uint32_t SCA_ListInterfaces(uint32_t hRMContext, const char* pCardType, uint8_t* pGuidInterfaces,
                            uint32_t* pNumberOfInterfaces);
uint32_t SCA_ListReaderGroups(uint32_t hRMContext, char* pReaderGroups, uint32_t* pReaderGroupsByteCount);
uint32_t SCA_ListReaders(uint32_t hRMContext, const char* pReaderGroups, char* pReaders, uint32_t* pReadersByteCount);
uint32_t SCA_GetStatusChange(uint32_t hRMContext, uint32_t Timeout, SCA_READER_STATE* pReaderStateBlocks,
                             uint32_t ReaderStateBlocksCount);
uint32_t SCA_LocateCards(uint32_t hRMContext, const char* pCardTypes, SCA_READER_STATE* pReaderStateBlocks,
                         uint32_t ReaderStateBlocksCount);
uint32_t SCA_Connect(uint32_t hRMContext, const char* pReaderName, uint32_t ShareModeFlag,
                     uint32_t PreferredProtocolsBitMask, uint32_t* phSCContext, uint32_t* pActiveProtocol);
uint32_t SCA_Reconnect(uint32_t hSCContext, uint32_t ShareModeFlag, uint32_t PreferredProtocolsBitMask,
                       uint32_t InitializationFlag, uint32_t* pActiveProtocol);
// Takes a pointer to the card handle, where the disconnect slot takes the value.
uint32_t SCA_Disconnect(uint32_t* phSCContext, uint32_t DispositionFlag);
uint32_t SCA_Status(uint32_t hSCContext, char* pReaderNames, uint32_t* pReaderNamesByteCount,
                    uint32_t* pReaderCardStateFlag, uint32_t* pActiveProtocol, uint8_t* pATR, uint32_t* pATRByteCount);
uint32_t SCA_BeginTransaction(uint32_t hSCContext);
uint32_t SCA_EndTransaction(uint32_t hSCContext, uint32_t DispositionFlag);
// With no named parameter, the body has no standard way to read what a caller passes. The same
// holds for the other operations declared this way.
uint32_t SCA_CancelTransaction(...);
uint32_t SCA_Transmit(uint32_t hSCContext, const SCA_IO_REQUEST* pSendPCIBuffer, const uint8_t* pSendBuffer,
                      uint32_t SendBufferByteCount, SCA_IO_REQUEST* pRecvPCIBuffer, uint8_t* pRecvBuffer,
                      uint32_t* pRecvBufferByteCount);
// ControlCode is the host's (device type 0x31); it becomes pcsc-lite's.
uint32_t SCA_Control(uint32_t hSCContext, uint32_t ControlCode, const void* pInBuffer, uint32_t InBufferByteCount,
                     void* pOutBuffer, uint32_t* pOutBufferByteCount);
uint32_t SCA_GetReaderCapabilities(uint32_t hSCContext, uint32_t AttributeId, uint8_t* pAttributeValue,
                                   uint32_t* pAttributeValueByteCount);
uint32_t SCA_SetReaderCapabilities(uint32_t hSCContext, uint32_t AttributeId, const uint8_t* pAttributeValue,
                                   uint32_t AttributeValueByteCount);
uint32_t SCA_IsValidRMContext(...);
uint32_t SCA_GetCardTypeProviderName(...);
uint32_t SCA_SetCardTypeProviderName(...);

// The card-state number SCA_Status reports for pcsc-lite's state bits.
uint32_t map_card_state(uint32_t bits);
// These three share the card handle as their key: one stores the protocol for it, one drops it and
// one looks it up.
void add_connect_info(uint32_t card, uint32_t protocol);
void remove_connect_info(uint32_t card);
uint32_t get_connect_protocol(uint32_t card);

// The registry's table: 25 entries; slot 19 takes seven arguments.
using ScaProc = void (*)();
// ScaProc is only a common storage type: an entry must be cast back to its function's real type
// before it is called.
struct ScaExportTable {
  ScaProc entries[25];
};
extern const ScaExportTable kScaExportTable;
// SCA_Control's parameters with one more, ignored, ahead of the byte count.
uint32_t SCA_ControlAdapter(uint32_t hSCContext, uint32_t ControlCode, const void* pInBuffer,
                            uint32_t InBufferByteCount, void* pOutBuffer, uint32_t ignored,
                            uint32_t* pOutBufferByteCount);

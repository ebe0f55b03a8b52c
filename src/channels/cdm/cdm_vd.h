#pragma once
// The client-drive channel driver "ORVCDM " (loaded as "ClientDrive";
// CdmVdLoad is declared with the static driver table), its reply transport
// with the length-prefixed reply ring, and the request dispatcher that the
// write hook feeds.

#include <cstdint>
#include <vector>

#include "channels/vd/vd_frame.h"

// The reply ring: N + 1 cells for a capacity of N; records are a u16
// little-endian length and the reply, both free to wrap.
struct CdmRing {
  std::vector<uint8_t> storage;
  uint32_t head = 0;  // write index
  uint32_t tail = 0;  // read index
};

struct CdmTransport {
  int32_t state = 0;  // 1 connected
  std::vector<uint8_t> buffer;
  uint32_t capacity = 0;
  uint32_t byteCount = 0;
  CdmRing ring;
};

// Results of CdmTransportSendData.
enum : int32_t {
  kCdmSendOk = 0,
  kCdmSendNotConnected = 1,
  kCdmSendOverflow = 2,
  kCdmSendRingFull = 3,
};

// Ring and transport; 0 or 1001.
int32_t RingBufCreate(CdmRing* ring, uint32_t capacity);
// 0, or 3 when the record does not fit (it is dropped).
int32_t RingBufWrite(CdmRing* ring, const uint8_t* bytes, uint16_t count);
// The length of the record at Tail; false when the ring is empty.
bool RingBufPeek(const CdmRing* ring, uint16_t* outLength);
// Hands every record to queueWrite (one or two sections pointing into the
// ring, more-follows set on all but the last). A refused record stays queued
// and the status is answered (1016 as 30); 21 once the ring is empty.
using CdmQueueWrite = int32_t (*)(void* wd, uint16_t channel, const void* sections, uint16_t count, int moreFollows);
int32_t RingBufSend(CdmRing* ring, CdmQueueWrite queueWrite, void* wd, uint16_t channel);
// The winstation driver's section record.
struct CdmSection {
  uint32_t length;
  const uint8_t* data;
};
int32_t SetupTransport(CdmTransport* transport, uint32_t ringCapacity, uint32_t bufferLength);
int32_t CdmTransportSendData(CdmTransport* transport, const uint8_t* bytes, uint32_t length, int final);
// Rewrites the u16 that starts `back` bytes before the end of the reply being
// assembled; false when that lies outside it.
bool CdmTransportPatch16(CdmTransport* transport, uint32_t back, uint16_t value);

// Every packet of the channel: one complete request. Answers the length
// consumed (0 when ignored).
uint32_t CdmWireDataReceive(CdmTransport* transport, const uint8_t* packet, uint32_t length);
// The largest I/O of the open driver (MaxByteCount - 20).
uint16_t CdmLargestIo();
// Forgets the host protocol version, tracked names and burst lists (a closed
// driver keeps no state of its session).
void CdmServerReset();

// The settings the driver opens with. Without a hook they come from the
// engine's configuration; the application installs one that reads its
// client-drive store, the one plug-ins read too.
struct CdmDriveSettings {
  bool allowed = true, readOnly = false, readAhead = true, noCache = false, noWriteAllocate = false;
  int maxWindowSize = 62500, maxRequestSize = 4116, bufferLength = 5000, maxReadAheadK = 192;
  int cacheTimeout = 600, cacheTimeoutHigh = 0, cacheTransferSize = 0;
  // The smaller limits of a host that takes no large requests.
  int smallMaxWindowSize = 6276, smallMaxRequestSize = 1046, smallBufferLength = 2048;
};
using CdmDriveSettingsHook = CdmDriveSettings (*)();
// Null puts the engine's configuration back.
void CdmSetDriveSettingsHook(CdmDriveSettingsHook hook);
// The engine's configuration's values ("ClientDrive", "RIVorovu" and
// "RXP 3.0" keys).
CdmDriveSettings CdmProfileDriveSettings();

// The driver's state, for tests.
struct CdmDriverView {
  uint16_t channel;
  uint16_t maxWindowSize, maxByteCount, bufferLength, readAheadK;
  uint32_t securityAccess;
  const CdmTransport* transport;
};
CdmDriverView CdmDriverState();

#pragma once
// The multimedia channel driver "Multimedia" on "DADAZ  ": its eight
// procedures, the instance, the host-command handlers with their byte-stream
// parsers (which continue across packets), and the packet builders.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "channels/multimedia/mm_wire.h"
#include "channels/multimedia/quava_session_manager.h"
#include "channels/vd/vd_frame.h"

int32_t QuavaLoad(DllLink* link, void*);

// What the channel asks the session SDK; the SDK installs it. Without it the
// channel is switched off (-1, as without settings).
struct QuavaHostQueries {
  int32_t (*isMultimediaEnabled)();
};
void Quava_setHostQueries(const QuavaHostQueries* queries);

// Engine codes of this driver beside status.h's.
enum : int32_t {
  MMVD_NOTHING_TO_DO = 21,
  MMVD_OUTPUT_REFUSED = 30,
  MMVD_EXTENDED_BIND = 1031,
};

struct CContextStateMachine;
struct CCommandStateMachine;
struct CPayloadStateMachine;

// `MmvdInstance`, "the Multimedia VD instance structure".
struct MmvdInstance {
  int32_t (*queueWrite)(void* wd, uint16_t channel, const void* sections, uint16_t count, int flags) = nullptr;
  void* wdData = nullptr;
  void* statusArg = nullptr;
  int32_t (*statusProc)(void* session, int32_t status) = nullptr;
  uint16_t maxPacketSize = 0;
  uint16_t channel = 0;
  const uint8_t* packet = nullptr;
  uint32_t packetLength = 0;
  COrvSessionManager* sessionManager = nullptr;
  std::unique_ptr<CContextStateMachine> contextParser;
  std::unique_ptr<CCommandStateMachine> controlParser;
  std::unique_ptr<CPayloadStateMachine> payloadParser;
  uint32_t discard = 0;
  int32_t fatalError = 0;
  uint32_t useV3FlowControl = 0;
  ~MmvdInstance();
  // True while the packets of a command that failed earlier run out; the
  // last of them ends the discard.
  bool skipDiscarded(const char* who);
  bool morePackets() const { return packet && packetLength >= 4 && (packet[3] & kMmvdMorePackets); }
  const uint8_t* body() const { return packet + kMmvdPacketHeaderSize; }
  uint32_t bodyLength() const { return packetLength - uint32_t(kMmvdPacketHeaderSize); }
};

// Driver procedures.
int32_t QuavaUnload(void* data, void* link, void*);
int32_t QuavaOpen(void* driver, void* open, void*);
int32_t QuavaDriverOpen(VdDriverRecord* driver, VdOpenBlock* open, uint16_t* byteCount);
int32_t QuavaDriverClose(void* driver, void*, void*);
int32_t QuavaDriverInfo(void* driver, void* request, void* out);
int32_t QuavaDriverPoll(void* driver, void*, void*);
int32_t QuavaDriverQueryInformation(void* driver, void* request, void* out);
int32_t QuavaDriverSetInformation(void*, void*, void*);
// The write hook.
int32_t MMVD_RXPDataArrival(void* driver, void* unused, const uint8_t* data, uint16_t length);

// Whether an element's remaining `size` bytes can still come: at most the
// largest element, and on a command's last packet no more than it holds.
// Checked before anything of that size is allocated.
template <typename Parser>
bool MMVD_ElementFits(const Parser* p, uint32_t size, uint32_t limit, uint32_t length, uint32_t at) {
  return size <= limit && !(p->lastPacket && size > length - at);
}

// Collects `want` bytes from data[at..length) into parser->fixed, across
// packets; true once complete.
template <typename Parser>
bool MMVD_Collect(Parser* p, const uint8_t* data, uint32_t length, uint32_t& at, uint32_t want) {
  uint32_t k = std::min(want - p->fixedHave, length - at);
  std::memcpy(p->fixed + p->fixedHave, data + at, k);
  p->fixedHave += k;
  at += k;
  if (p->fixedHave < want) return false;
  p->fixedHave = 0;
  return true;
}

// Host-command handlers (rows 0..6).
int32_t MMVD_Cmd_BindRequest(MmvdInstance* inst);
int32_t MMVD_Cmd_BindCommit(MmvdInstance* inst);
int32_t MMVD_Cmd_CreateContext(MmvdInstance* inst);
int32_t MMVD_Cmd_UpdateContext(MmvdInstance* inst);
int32_t MMVD_Cmd_DestroyContext(MmvdInstance* inst);
int32_t MMVD_Cmd_Payload(MmvdInstance* inst);
int32_t MMVD_Cmd_Control(MmvdInstance* inst);

// Bind: the request record and its parser.
struct CBindRequest {
  uint32_t state = 0;  // 0 request header, 4 commit header, 1 element
  uint32_t stored = 0;
  uint32_t expected = 0;
  std::vector<MmaElement> elements;
};
// 1 all elements read, 0 more data expected, 2 empty or malformed.
int32_t CBindRequest_Process(CBindRequest* request, const uint8_t* data, uint32_t length);
uint32_t MMA_GetCapability(std::vector<MmaElement>& elements);
uint32_t MMA_CommitCapability(const std::vector<MmaElement>& elements);
// The complete bind-response packet.
std::vector<uint8_t> UnBindRequest_Process(const std::vector<MmaElement>& elements);

// Create context.
struct CContextStateMachine {
  uint32_t state = 2;
  uint32_t elementIndex = 0;
  uint32_t elementCount = 0;
  uint32_t packets = 0;
  uint32_t variableOffset = 0;  // where the variable part starts in the element's data
  uint32_t remaining = 0, copied = 0;
  uint32_t major = 0, minor = 0, queueSize = 0;
  uint8_t fixed[64] = {};  // the fixed-size field being collected
  uint32_t fixedHave = 0;
  uint32_t elementLength = 0, elementType = 0;
  std::vector<MmaElement> elements;
  bool lastPacket = false;  // the body given is the command's last: nothing more comes
};
// 1 all elements read, 0 more data expected, 3 malformed.
int32_t CContextStateMachine_Process(CContextStateMachine* parser, const uint8_t* data, uint32_t length);
uint32_t CompleteRequest(MmaStrmContext* context);
uint32_t MMA_CreateStream(MmaStrmContext* context, const std::vector<MmaElement>& elements);
int32_t MMVD_Cmd_CreateContextResponse(const MmaStrmContext* context, uint32_t status);
// The extended response: a 20-byte header, then the elements (types 0, 1,
// 6 and 7 as the client sends them), cut into packets.
int32_t MMVD_Cmd_CreateContextResponseEx(const MmaStrmContext* context, uint32_t status,
                                         const std::vector<MmaElement>& elements);

// Transmit.
struct CPayloadStateMachine {
  uint32_t state = 1;
  uint32_t major = 0, minor = 0, headerWord = 0;
  uint32_t expected = 1;
  std::unique_ptr<_DADAZ_MEDIA_SAMPLE> sample;
  std::vector<uint8_t> sampleData;
  uint32_t byteCount = 0, received = 0;
  uint32_t packets = 0;
  uint8_t fixed[32] = {};
  uint32_t fixedHave = 0;
  uint32_t elementLength = 0, elementType = 0;
  uint32_t skip = 0;  // bytes of an unknown element still to pass over
  bool lastPacket = false;
};
// 1 the expected samples are done, 0 more data, 2 allocation failure or a
// malformed element (the command is dropped).
int32_t CPayloadStateMachine_Process(CPayloadStateMachine* parser, const uint8_t* data, uint32_t length);
int32_t MMVD_Cmd_Transmit(const MmaStrmContext* context, const _DADAZ_MEDIA_SAMPLE& sample, const uint8_t* data);
int32_t MMVD_Cmd_GenericWrite(const MmaStrmContext* context, uint32_t kind, const std::vector<MmaElement>& elements);
int32_t MMVD_Cmd_SendSampleAck(const MmaStrmContext* context, uint32_t sampleId, uint32_t third, uint32_t fourth);

// Control.
struct CCommandStateMachine {
  uint32_t state = 1;
  uint32_t major = 0, minor = 0, headerWord = 0;
  uint32_t elementIndex = 0;
  uint32_t elementLength = 0, elementType = 0;
  uint32_t remaining = 0;
  uint32_t elementCount = 0;
  std::vector<MmaElement> elements;
  uint8_t fixed[16] = {};
  uint32_t fixedHave = 0;
  bool lastPacket = false;
};
// 1 all elements read, 0 more data, 2 failure.
int32_t CCommandStateMachine_Process(COrvSessionManager* holder, CCommandStateMachine* parser, const uint8_t* data,
                                     uint32_t length);
uint32_t MMA_Control(MmaStrmContext* context, const std::vector<MmaElement>& elements);

// Packet building: the fragmenting packetizer of a P-byte payload into
// packets of at most M bytes, with their headers written; empty for a
// payload the wire's 32-bit lengths cannot carry.
std::vector<std::vector<uint8_t>> MMVD_BuildPacketChain(uint64_t payload, uint16_t maxPacket, uint8_t command);
// The bytes of element records ({le32 size + 8, le32 type, data} each).
uint64_t MMVD_ElementBytes(const std::vector<MmaElement>& elements);
// Writes `bytes` across the chain's bodies from the running position.
class MmvdChainWriter {
 public:
  explicit MmvdChainWriter(std::vector<std::vector<uint8_t>>& chain) : chain_(chain) {}
  void write(const uint8_t* bytes, size_t n);
  void le16(uint16_t v);
  void le32(uint32_t v);
  void u8(uint8_t v) { write(&v, 1); }
  void elements(const std::vector<MmaElement>& elements);

 private:
  std::vector<std::vector<uint8_t>>& chain_;
  size_t packet_ = 0, at_ = kMmvdPacketHeaderSize;
};
void MMVD_QueueChain(MmvdInstance* inst, std::vector<std::vector<uint8_t>> chain);

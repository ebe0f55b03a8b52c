// Capability negotiation: the bind request and its single-packet response,
// the bind commit.

#include <atomic>

#include "base/bytes.h"
#include "channels/multimedia/mm_vd.h"
#include "channels/multimedia/quava_log.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"

namespace {
// Seconds taken from the last bind commit that carried them, shared by every instance in the
// process. Zero means no value, and MMA_GetCapability then asks the profile.
std::atomic<uint32_t> gSecondsToBuffer{0};

// Admits 0, 1, 2, 5, 6 and 7. The upper bound also keeps the type usable as an index into
// kDadazCapabilitySize.
bool supportedCapability(uint32_t type) { return type <= 7 && type != 3 && type != 4; }
}  // namespace

// Returns 1 when the announced elements have been stored, 0 when the data ends too early and 2
// when it is malformed. States 0 and 4 both expect the header and differ only in the log text;
// after it both go on in state 1. The read position is local, so unread bytes are not kept for a
// later call.
int32_t CBindRequest_Process(CBindRequest* request, const uint8_t* data, uint32_t length) {
  static const char* fn = "CBindRequest_Process";
  uint32_t at = 0;
  while (at < length) {
    if (request->state == 0 || request->state == 4) {
      bool commit = request->state == 4;
      if (length - at < 4) return 0;
      QuavaTraceCatDetail(kQuavaCatProtocol, commit ? "MMVD_BIND_COMMIT" : "MMVD_BIND_REQUEST");
      uint16_t headerLength = base::loadLe16(data + at);
      request->expected = data[at + 2];
      if (request->expected == 0) {
        QuavaTrace(commit ? "%s: Leaving - Bind commit has zero elements." : "%s: Leaving - Bind request has zero elements.",
                   fn);
        return 2;
      }
      request->elements.clear();
      request->elements.reserve(request->expected);
      request->stored = 0;
      request->state = 1;
      // The header's own length, but never less than the header.
      at += std::max<uint32_t>(headerLength, 4);
      continue;
    }
    if (length - at < kMmvdElementHeaderSize) return 0;
    uint32_t elementLength = base::loadLe32(data + at);
    uint32_t type = base::loadLe32(data + at + 4);
    // A length below its own header would never move the parse on.
    if (elementLength < kMmvdElementHeaderSize) {
      QuavaTrace("%s: Leaving - malformed element (length %u).", fn, unsigned(elementLength));
      return 2;
    }
    if (!supportedCapability(type) || request->stored >= request->expected) {
      if (!supportedCapability(type)) {
        QuavaTraceCatDetail(kQuavaCatProtocol, "MMVD_ELEMENT_HEADER, Unsupported Capability. type %d", int(type));
        // An unsupported element is taken off the announced count, or the request could never
        // complete. With 3 announced and one of them of type 3, expected falls to 2 and two stored
        // elements finish it.
        if (request->expected > 0) --request->expected;
      }
      // The skip is cut to what the packet holds, so a huge claimed length ends the loop instead
      // of wrapping the position.
      at += std::min(elementLength, length - at);
      continue;
    }
    QuavaTraceCatDetail(kQuavaCatProtocol, "MMVD_ELEMENT_HEADER, %s", QuavaCapabilityName(type));
    uint32_t size = kDadazCapabilitySize[type];
    if (length - at - kMmvdElementHeaderSize < size) return 0;
    MmaElement e;
    e.type = type;
    e.data.assign(data + at + 8, data + at + 8 + size);
    request->elements.push_back(std::move(e));
    ++request->stored;
    at += 8 + size;
  }
  // The state test keeps a body without a header from passing as complete. If no element was
  // supported, expected has dropped to 0 and the result is 1 with an empty list.
  if (request->stored >= request->expected && request->state == 1) {
    QuavaTraceCatVerbose(kQuavaCatVd, "%s: Leaving - STATE_SEND.", fn);
    return 1;
  }
  QuavaTraceCatDetail(kQuavaCatVd, "%s: Processed %d of %d elements.", fn, int(request->stored),
                      int(request->expected));
  return 0;
}

// Overwrites the host's data in each element with this client's answer, so the same list can go
// straight into the response.
uint32_t MMA_GetCapability(std::vector<MmaElement>& elements) {
  static const char* fn = "MMA_GetCapability";
  if (elements.empty()) return DADAZ_E_INVALIDARG;
  bool csf = false;
  // Audio and video depend on the multicast element wherever it stands in the list, so it is
  // looked for before any answer is made.
  for (const MmaElement& e : elements) csf = csf || e.type == DADAZ_CAPABILITY_MULTICAST;
  QuavaTraceCatDetail(kQuavaCatVd, "%s: bCsf=%d", fn, int(csf));
  for (MmaElement& e : elements) {
    switch (e.type) {
      case DADAZ_CAPABILITY_MEDIA_STREAM_SECONDS_TO_BUFFER: {
        uint32_t seconds = gSecondsToBuffer ? gSecondsToBuffer.load()
                                            : uint32_t(EngGetProfileInt("Server", "QuickpaneMMASecondsToBuffer", 10));
        e.data.assign(4, 0);
        base::storeLe32(e.data.data(), seconds);
        break;
      }
      case DADAZ_CAPABILITY_MAJOR_MEDIA_TYPE_SUPPORT: {
        // Bit 0 stands for video and bit 1 for audio; the other bits stay set. Video without audio
        // gives 0xFFFFFFFD, neither gives 0xFFFFFFFC.
        uint32_t mask = 0xFFFFFFFF;
        bool video = csf && EngGetProfileBool("Server", "QuickpaneMMAVideoEnabled", 1);
        bool audio = EngGetProfileBool("Server", "ClientAudio", 0) && csf &&
                     EngGetProfileBool("Server", "QuickpaneMMAAudioEnabled", 1);
        if (!video) mask &= ~1u;
        if (!audio) mask &= ~2u;
        QuavaTraceCatDetail(kQuavaCatVd, "%s: bAudioSupport=%d, bVideoSupport=%d.", fn, int(audio), int(video));
        e.data.assign(4, 0);
        base::storeLe32(e.data.data(), mask);
        break;
      }
      // Answered by its presence alone: an element header of length 8 with no data.
      case 2:
        e.data.clear();
        break;
      default:
        if (e.type < 8) e.data.assign(kDadazCapabilitySize[e.type], 0);
        break;
    }
  }
  return 0;
}

// Keeps just the buffering time; the other committed elements are passed over here. A committed 0
// brings the profile's value back into use.
uint32_t MMA_CommitCapability(const std::vector<MmaElement>& elements) {
  if (elements.empty()) return DADAZ_E_INVALIDARG;
  for (const MmaElement& e : elements)
    if (e.type == DADAZ_CAPABILITY_MEDIA_STREAM_SECONDS_TO_BUFFER && e.data.size() >= 4)
      gSecondsToBuffer = base::loadLe32(e.data.data());
  return 0;
}

std::vector<uint8_t> UnBindRequest_Process(const std::vector<MmaElement>& elements) {
  // The packet's length is its first field, so the sum is made before writing: 8 for both headers,
  // then 8 plus the data per element. Two elements of 4 bytes give 8 + 12 + 12 = 32.
  size_t total = 8;
  for (const MmaElement& e : elements) total += 8 + e.data.size();
  std::vector<uint8_t> packet;
  base::ByteWriter w(packet);
  w.le16(uint16_t(total));
  w.u8(MMVD_CMD_BIND_RESPONSE);
  w.u8(0);
  // The bind header in the layout CBindRequest_Process reads: its own length of 4, the element
  // count, a zero byte. The count fits a byte because the request's count was one.
  w.le16(4);
  w.u8(uint8_t(elements.size()));
  w.u8(0);
  QuavaTraceCatDetail(kQuavaCatProtocol, "(C2H) MMVD_CMD_BIND_RESPONSE");
  QuavaTraceCatDetail(kQuavaCatProtocol, "MMVD_BIND_RESPONSE");
  for (const MmaElement& e : elements) {
    QuavaTraceCatDetail(kQuavaCatProtocol, "MMVD_ELEMENT_HEADER, %s", QuavaCapabilityName(e.type));
    w.le32(uint32_t(8 + e.data.size()));
    w.le32(e.type);
    w.bytes(e.data.data(), e.data.size());
  }
  return packet;
}

int32_t MMVD_Cmd_BindRequest(MmvdInstance* inst) {
  static const char* fn = "MMVD_Cmd_BindRequest";
  QuavaTraceCatDetail(kQuavaCatProtocol, "(H2C) MMVD_CMD_BIND_REQUEST");
  if (!inst->sessionManager) {
    QuavaTrace("%s: Leaving - SessionManager is NULL!", fn);
    return CLIENT_ERROR_NO_MEMORY;
  }
  COrvSessionManager_DestroyContext(inst->sessionManager, 0, 0);
  // A new bind starts over, so half-read commands from before it must not be continued with the
  // bytes that follow.
  inst->controlParser.reset();
  inst->payloadParser.reset();
  CBindRequest request;
  request.state = 0;
  // The request has to fit one packet: a result of 0, more data wanted, is refused just like a
  // malformed one.
  if (CBindRequest_Process(&request, inst->body(), inst->bodyLength()) != 1) {
    QuavaTrace("%s: extended Bind Request. this should never happen", fn);
    return MMVD_EXTENDED_BIND;
  }
  MMA_GetCapability(request.elements);
  COrvSessionManager_QueueOutboundItem(inst->sessionManager, UnBindRequest_Process(request.elements));
  return 0;
}

int32_t MMVD_Cmd_BindCommit(MmvdInstance* inst) {
  static const char* fn = "MMVD_Cmd_BindCommit";
  QuavaTraceCatDetail(kQuavaCatProtocol, "(H2C) MMVD_CMD_BIND_COMMIT");
  if (!inst->sessionManager) {
    QuavaTrace("%s: Leaving - SessionManager is NULL!", fn);
    return CLIENT_ERROR_NO_MEMORY;
  }
  CBindRequest request;
  request.state = 4;
  // A commit that cannot be read changes nothing and is not reported as an error.
  if (CBindRequest_Process(&request, inst->body(), inst->bodyLength()) == 1) {
    MMA_CommitCapability(request.elements);
    // The element's presence is enough, its data is not looked at. Contexts created from now on
    // copy the flag.
    for (const MmaElement& e : request.elements)
      if (e.type == DADAZ_CAPABILITY_FLOW_CONTROL_V3) inst->useV3FlowControl = 1;
  }
  return 0;
}

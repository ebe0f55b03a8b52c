// Stream contexts: the create-context parser, the choice of stream, the
// responses, destroy and update.

#include <cstring>

#include "base/bytes.h"
#include "base/utf.h"
#include "channels/multimedia/mm_vd.h"
#include "channels/multimedia/quava_log.h"
#include "engine/core/status.h"

namespace {

// What the parser expects next. The value stays in p->state between packets, so a command split
// anywhere is taken up where it stopped.
enum : uint32_t {
  kCtxHeader = 2,
  kCtxElement = 3,
  kCtxType = 4,
  kCtxAllocator = 5,
  kCtxPriority = 6,
  kCtxVariable = 7,
  kCtxSkip = 9,
  kCtxDevice = 10,
  kCtxFileName = 12,
  kCtxPreroll = 14,
};
// Three 32-bit fields, a 16-bit header length, the element count in one byte and one byte that is
// not read: 12 + 2 + 1 + 1.
constexpr uint32_t kCreateHeaderSize = 16;

// The element whose data the parser fills now.
MmaElement& current(CContextStateMachine* p) { return p->elements.back(); }

void endElement(CContextStateMachine* p) {
  ++p->elementIndex;
  p->state = kCtxElement;
}

// After a fixed part: the rest of the element's data, if any.
void variableOrNext(CContextStateMachine* p, uint32_t fixedSize) {
  uint32_t size = current(p).size();
  if (size > fixedSize) {
    p->variableOffset = fixedSize;
    p->remaining = size - fixedSize;
    p->copied = 0;
    p->state = kCtxVariable;
  } else {
    endElement(p);
  }
}

}  // namespace

// Reads a create command from packet bodies of any size. Returns 1 when the announced elements are
// complete, 0 when more data is needed and 3 when the command is refused. The caller passes the
// same p for each packet of one command and must drop it after 1 or 3.
int32_t CContextStateMachine_Process(CContextStateMachine* p, const uint8_t* data, uint32_t length) {
  static const char* fn = "CContextStateMachine_Process";
  ++p->packets;
  QuavaTraceCatVerbose(kQuavaCatVd, "%s: Entering - Packet %d, Bytes %d", fn, int(p->packets), int(length));
  uint32_t at = 0;
  while (at < length) {
    switch (p->state) {
      case kCtxHeader: {
        // False means the piece is still incomplete. The break leaves just the switch, so the loop
        // relies on MMVD_Collect having used up the packet in that case.
        if (!MMVD_Collect(p, data, length, at, kCreateHeaderSize)) break;
        p->major = base::loadLe32(p->fixed);
        p->minor = base::loadLe32(p->fixed + 4);
        p->queueSize = base::loadLe32(p->fixed + 8);
        uint16_t headerLength = base::loadLe16(p->fixed + 12);
        p->elementCount = p->fixed[14];
        p->elements.clear();
        p->elements.reserve(p->elementCount);
        p->elementIndex = 0;
        p->state = kCtxElement;
        // A longer header's extra bytes are passed over as skipped data.
        if (headerLength > kCreateHeaderSize) {
          // A header length of 20 leaves 4 bytes to skip. The index drops by one and endElement
          // brings it back to 0, so the first real element is still counted as the first.
          p->remaining = headerLength - kCreateHeaderSize;
          p->state = kCtxSkip;
          --p->elementIndex;  // the skip's end counts an element; this is none
        }
        break;
      }
      case kCtxElement: {
        if (p->elementIndex >= p->elementCount) {
          // More than announced: the rest of the body is not ours to store.
          at = length;
          break;
        }
        if (!MMVD_Collect(p, data, length, at, 8)) break;
        p->elementLength = base::loadLe32(p->fixed);
        p->elementType = base::loadLe32(p->fixed + 4);
        // The length includes its own 8-byte header. Without this test a length of 5 would wrap to
        // a size of almost 4 GB in the subtraction below.
        if (p->elementLength < 8) return 3;
        uint32_t size = p->elementLength - 8;
        // The claim is checked before any buffer of that size is made, so a few bytes of input
        // cannot demand a large allocation.
        if (!MMVD_ElementFits(p, size, kMmvdMaxElementLength - 8, length, at)) {
          QuavaTrace("%s: element %u of type %u claims %u bytes, more than the command holds (at most %u); refused", fn,
                     unsigned(p->elementIndex), unsigned(p->elementType), unsigned(p->elementLength),
                     unsigned(kMmvdMaxElementLength));
          return 3;
        }
        MmaElement e;
        e.type = p->elementType;
        switch (p->elementType) {
          case DADAZ_TYPE_MEDIA_PROPERTY_ALLOCATOR:
            e.data.assign(kDadazAllocatorSize, 0);
            p->state = kCtxAllocator;
            break;
          case DADAZ_TYPE_MEDIA_PROPERTY_TYPE:
            // Later states copy the whole fixed part into this buffer, which must therefore be at
            // least that large.
            if (size < kDadazPropertyTypeSize) return 3;
            e.data.assign(size, 0);
            p->state = kCtxType;
            break;
          case DADAZ_TYPE_MEDIA_PROPERTY_PRIORITY:
            e.data.assign(4, 0);
            p->state = kCtxPriority;
            break;
          case DADAZ_TYPE_MEDIA_PROPERTY_DEVICE:
          case DADAZ_TYPE_MEDIA_PROPERTY_FILENAME:
            // The fixed part of these two is 12 bytes, copied in one go by their state; a smaller
            // buffer would be overrun.
            if (size < 12) return 3;
            e.data.assign(size, 0);
            p->state = p->elementType == DADAZ_TYPE_MEDIA_PROPERTY_DEVICE ? kCtxDevice : kCtxFileName;
            break;
          case DADAZ_TYPE_MEDIA_PROPERTY_PREROLL_AMOUNT:
            e.data.assign(4, 0);
            p->state = kCtxPreroll;
            break;
          default:
            // The content of an unknown type is passed over, but an empty element with its type
            // still goes on the list, which keeps the list in step with the announced count.
            p->remaining = size;
            p->state = kCtxSkip;
            break;
        }
        p->elements.push_back(std::move(e));
        // An element without content must end here. If it were the last thing in the packet, the
        // loop would not run again and the command would look unfinished.
        if (p->state == kCtxSkip && p->remaining == 0) endElement(p);
        break;
      }
      case kCtxType:
        if (!MMVD_Collect(p, data, length, at, uint32_t(kDadazPropertyTypeSize))) break;
        std::memcpy(current(p).data.data(), p->fixed, kDadazPropertyTypeSize);
        // Goes on to the format bytes behind the fixed part, or to the next element when there are
        // none.
        variableOrNext(p, uint32_t(kDadazPropertyTypeSize));
        break;
      case kCtxAllocator:
      case kCtxPriority:
      case kCtxPreroll: {
        uint32_t want = p->state == kCtxAllocator ? uint32_t(kDadazAllocatorSize) : 4u;
        if (!MMVD_Collect(p, data, length, at, want)) break;
        std::memcpy(current(p).data.data(), p->fixed, want);
        endElement(p);
        break;
      }
      case kCtxDevice:
      case kCtxFileName:
        if (!MMVD_Collect(p, data, length, at, 12)) break;
        std::memcpy(current(p).data.data(), p->fixed, 12);
        // For an element length of 40 the data is 32 bytes: 12 are stored now, and the remaining
        // 20 go to offset 12 in state kCtxVariable.
        variableOrNext(p, 12);
        break;
      case kCtxVariable: {
        uint32_t k = std::min(p->remaining, length - at);
        // The copy stays inside the buffer because offset, copied and remaining together equal its
        // size, however the data is split over packets.
        std::memcpy(current(p).data.data() + p->variableOffset + p->copied, data + at, k);
        p->copied += k;
        p->remaining -= k;
        at += k;
        if (p->remaining == 0) endElement(p);
        break;
      }
      case kCtxSkip: {
        uint32_t k = std::min(p->remaining, length - at);
        p->remaining -= k;
        at += k;
        if (p->remaining == 0) endElement(p);
        break;
      }
      default:
        return 3;
    }
  }
  // The count alone is not enough: while the extra header bytes are being skipped the state is
  // kCtxSkip, and the command is not complete even if no element was announced.
  if (p->elementIndex >= p->elementCount && p->state == kCtxElement) {
    QuavaTraceCatVerbose(kQuavaCatVd, "%s: Leaving - STATE_SEND", fn);
    return 1;
  }
  QuavaTraceCatVerbose(kQuavaCatVd, "%s: Leaving - STATE_MORE_DATA", fn);
  return 0;
}

namespace {

// Frees the state machine, so the next create command starts with a new one. A pointer taken from
// contextParser is dead after this call.
void dropParser(MmvdInstance* inst) { inst->contextParser.reset(); }

bool isH264Subtype(const _DADAZ_GUID& g) { return g == DadazSubtype(DadazFourCC('H', '2', '6', '4')); }

void traceCreateRequest(uint32_t major, uint32_t minor, const std::vector<MmaElement>& elements) {
  // Leaves before any element is decoded when the lines would not be logged.
  if (QuavaLogLevel(kQuavaCatProtocol) < 3) return;
  QuavaTraceCatDetail(kQuavaCatProtocol, "(H2C) MMVD_CMD_CREATE_CONTEXT_REQUEST, MajorContextHandle: %u, MinorContextHandle: %u",
                      unsigned(major), unsigned(minor));
  for (const MmaElement& e : elements) {
    // Two GUIDs of 16 bytes each are read, major type and then subtype, hence the 32.
    if (e.type == DADAZ_TYPE_MEDIA_PROPERTY_TYPE && e.data.size() >= 32) {
      _DADAZ_GUID majorType, sub;
      nuxi_in_DADAZ_GUID(e.data.data(), &majorType);
      nuxi_in_DADAZ_GUID(e.data.data() + 16, &sub);
      const char* kind = majorType == kDadazMajorAudio ? "Audio" : majorType == kDadazMajorVideo ? "Video" : "(unknown)";
      QuavaTraceCatDetail(kQuavaCatProtocol, "%s, %s, %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                          QuavaPropertyName(e.type), kind, unsigned(sub.Data1), unsigned(sub.Data2),
                          unsigned(sub.Data3), sub.Data4[0], sub.Data4[1], sub.Data4[2], sub.Data4[3], sub.Data4[4],
                          sub.Data4[5], sub.Data4[6], sub.Data4[7]);
    } else if (e.type == DADAZ_TYPE_MEDIA_PROPERTY_PREROLL_AMOUNT && e.data.size() >= 4) {
      QuavaTraceCatDetail(kQuavaCatProtocol, "%s, SampleCount: %u", QuavaPropertyName(e.type),
                          unsigned(base::loadLe32(e.data.data())));
    } else {
      QuavaTraceCatDetail(kQuavaCatProtocol, "%s", QuavaPropertyName(e.type));
    }
  }
}

}  // namespace

// Called once per packet; the parser in inst->contextParser carries the command from one to the
// next. The return value is 0 on every path: a failure reaches the host as a create-context
// response with an abort status, not through the return code.
int32_t MMVD_Cmd_CreateContext(MmvdInstance* inst) {
  static const char* fn = "MMVD_Cmd_CreateContext";
  if (inst->discard) QuavaTraceCatDetail(kQuavaCatProtocol, "MMVD_CMD_CREATE_CONTEXT (discarded)");
  if (inst->skipDiscarded(fn)) return 0;
  if (!inst->contextParser) inst->contextParser = std::make_unique<CContextStateMachine>();
  CContextStateMachine* p = inst->contextParser.get();
  p->lastPacket = !inst->morePackets();
  int32_t result = CContextStateMachine_Process(p, inst->body(), inst->bodyLength());
  if (result == 0) {
    // The last packet of a command that still expects data ends it.
    if (inst->morePackets()) return 0;
    result = 3;
  }
  if (result != 1) {
    QuavaTrace("%s: ERROR: ParserStatus is NOT STATE_SEND (ParserStatus=%d)", fn, int(result));
    // More packets of the refused command are still to come. The flag marks them for discarding;
    // otherwise their bytes would be parsed as the header of a new command.
    if (inst->morePackets()) inst->discard = 1;
    // An answer has to name its context, so none is sent when either id is zero, as for a command
    // refused before its header was read. The temporary context serves only to carry the ids and
    // the instance into the response.
    if (p->major && p->minor) {
      MmaStrmContext temp;
      temp.MajorContextId = p->major;
      temp.MinorContextId = p->minor;
      temp.pVDInstance = inst;
      MMVD_Cmd_CreateContextResponse(&temp, DADAZ_E_ABORT);
    }
    dropParser(inst);
    return 0;
  }
  traceCreateRequest(p->major, p->minor, p->elements);
  MmaStrmContext* context = nullptr;
  uint32_t rc = COrvSessionManager_CreateContext(inst->sessionManager, p->major, p->minor, &context);
  if (rc != 0 || !context) {
    QuavaTrace("%s: Leaving - Failed to create context! (error = 0x%x).", fn, unsigned(rc));
    MmaStrmContext temp;
    temp.MajorContextId = p->major;
    temp.MinorContextId = p->minor;
    temp.pVDInstance = inst;
    MMVD_Cmd_CreateContextResponse(&temp, DADAZ_E_ABORT);
    dropParser(inst);
    return 0;
  }
  context->pVDInstance = inst;
  context->dwQueueSize = p->queueSize;
  // Elements are moved out while the parser still exists; dropParser below destroys what is left
  // of it.
  context->Elements = std::move(p->elements);
  // Copied at creation, so a later bind commit does not switch a context that is already running.
  context->UseV3FlowControl = uint8_t(inst->useV3FlowControl);
  for (const MmaElement& e : context->Elements)
    if (e.type == DADAZ_TYPE_MEDIA_PROPERTY_DEVICE) context->StreamType = 1;
  dropParser(inst);
  CompleteRequest(context);
  return 0;
}

// The one place that answers for a failed MMA_CreateStream. That function must therefore return an
// error only before it has caused a response itself, or the host would get two.
uint32_t CompleteRequest(MmaStrmContext* context) {
  if (MMA_CreateStream(context, context->Elements) != 0) {
    MMVD_Cmd_CreateContextResponse(context, DADAZ_E_ABORT);
    return DADAZ_E_FAIL;
  }
  return 0;
}

// Gathers what the elements offer first, then chooses: an address wins over all else, then a
// device means capture, and what remains is a playback stream that needs an accepted type. If
// several types are accepted, the last one counts.
uint32_t MMA_CreateStream(MmaStrmContext* context, const std::vector<MmaElement>& elements) {
  static const char* fn = "MMA_CreateStream";
  if (elements.empty()) {
    QuavaTrace("%s: unsupported media format for Quava", fn);
    return DADAZ_E_ABORT;
  }
  bool capture = false;
  bool haveType = false, haveAllocator = false, haveUrl = false;
  std::string url;
  _DADAZ_MEDIA_PROPERTY_TYPE type;
  std::vector<uint8_t> format;
  _DADAZ_MEDIA_PROPERTY_ALLOCATOR allocator;
  uint32_t preroll = 0;
  for (const MmaElement& e : elements) {
    switch (e.type) {
      case DADAZ_TYPE_MEDIA_PROPERTY_ALLOCATOR:
        if (e.data.size() >= kDadazAllocatorSize) {
          nuxi_in_DADAZ_MEDIA_PROPERTY_ALLOCATOR(e.data.data(), &allocator);
          haveAllocator = true;
        }
        break;
      case DADAZ_TYPE_MEDIA_PROPERTY_TYPE: {
        if (e.data.size() < kDadazPropertyTypeSize) break;
        _DADAZ_MEDIA_PROPERTY_TYPE t;
        nuxi_in_DADAZ_MEDIA_PROPERTY_TYPE(e.data.data(), &t);
        // A format block longer than its element is not a type we can use.
        if (t.MediaFormatByteCount > e.data.size() - kDadazPropertyTypeSize) {
          QuavaTrace("%s: format block of %u bytes beyond its element", fn, unsigned(t.MediaFormatByteCount));
          break;
        }
        // The rule applied depends on whether a device element has been seen so far, so the device
        // has to come before the type in the list.
        bool accepted = capture ? COrvSessionManager_IsCaptureModeFormatSupported(t) &&
                                      (isH264Subtype(t.MinorMediaType) || t.MinorMediaType == kDadazCaptureTheora)
                                : COrvSessionManager_IsQuavaModeFormatSupported(t);
        // A type that is not accepted is passed over, not an error yet: a later one may do, and
        // haveType decides after the loop.
        if (!accepted) break;
        type = t;
        format.assign(e.data.begin() + kDadazPropertyTypeSize,
                      e.data.begin() + long(kDadazPropertyTypeSize + t.MediaFormatByteCount));
        haveType = true;
        break;
      }
      case DADAZ_TYPE_MEDIA_PROPERTY_DEVICE:
        capture = true;
        break;
      case DADAZ_TYPE_MEDIA_PROPERTY_PREROLL_AMOUNT:
        if (e.data.size() >= 4) preroll = base::loadLe32(e.data.data());
        break;
      case DADAZ_TYPE_MEDIA_PROPERTY_FILENAME: {
        // Two 32-bit, then the address as zero-terminated UTF-16LE within the element.
        std::u16string text;
        // Starts behind the two 32-bit fields. Bytes 68 00 74 00 00 00 from there give "ht". The
        // test on at + 1 leaves out an odd last byte, and a missing terminator just ends the text
        // with the element.
        for (size_t at = 8; at + 1 < e.data.size(); at += 2) {
          char16_t c = char16_t(e.data[at] | e.data[at + 1] << 8);
          if (c == 0) break;
          text.push_back(c);
        }
        auto utf8 = base::utf16ToUtf8(text);
        // Text that is not valid UTF-16 becomes an empty address, but haveUrl is set all the same,
        // so the request stays on the address path and does not turn into a capture or playback
        // stream.
        url = utf8 ? *utf8 : std::string();
        haveUrl = true;
        break;
      }
      default:
        break;
    }
  }
  if (haveUrl) {
    // Answered from the fetch's own thread once the address is probed.
    COrvSessionManager_AsyncCreateCSFStream(*context, url);
    return 0;
  }
  if (capture) {
    if (!haveType) {
      QuavaTrace("%s: unsupported media format for Corvel", fn);
      return DADAZ_E_ABORT;
    }
    // The capture handler answers the host itself.
    COrvSessionManager_CreateCaptureStream(*context, &type, &format, haveAllocator ? &allocator : nullptr);
    COrvSessionManager_SendCaptureResponse(*context, 0);
    return 0;
  }
  if (!haveType) {
    QuavaTrace("%s: unsupported media format for Quava", fn);
    return DADAZ_E_ABORT;
  }
  // Tested before the response: once the OK is queued, a refusal could no longer be sent in its
  // place.
  if (!COrvSessionManager_HasDiskSpace()) {
    QuavaTrace("%s: Error: No storage space.", fn);
    return DADAZ_E_ABORT;
  }
  // Queued ahead of the stream's creation, so that whatever the stream sends comes after the
  // answer that announces it.
  MMVD_Cmd_CreateContextResponse(context, DADAZ_S_OK);
  COrvSessionManager_CreateQuavaStream(*context, &type, &format, haveAllocator ? &allocator : nullptr, preroll);
  return 0;
}

// Builds the fixed 20-byte answer: a 4-byte packet header, then major id, minor id, status and
// queue size. The context is only read during the call, so a temporary one on the stack will do.
int32_t MMVD_Cmd_CreateContextResponse(const MmaStrmContext* context, uint32_t status) {
  static const char* fn = "MMVD_Cmd_CreateContextResponse";
  if (!context) {
    QuavaTrace("%s: Leaving - pContext is NULL!", fn);
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  QuavaTraceCatDetail(kQuavaCatProtocol,
                      "(C2H) MMVD_CMD_CREATE_CONTEXT_RESPONSE, MajorContextHandle = %u, MinorContextHandle = %u, Status = %s",
                      unsigned(context->MajorContextId), unsigned(context->MinorContextId),
                      QuavaStatusName(int32_t(status)));
  std::vector<uint8_t> packet(20, 0);
  nuxi_out_packet_header(20, MMVD_CMD_CREATE_CONTEXT_RESPONSE, 0, packet.data());
  base::storeLe32(packet.data() + 4, context->MajorContextId);
  base::storeLe32(packet.data() + 8, context->MinorContextId);
  base::storeLe32(packet.data() + 12, status);
  // Reports three quarters of the size the host asked for, with the fraction cut off: 1000 becomes
  // 750, and 10 becomes 7.
  base::storeLe32(packet.data() + 16, uint32_t(double(context->dwQueueSize) * 0.75));
  QuavaTraceCatDetail(kQuavaCatVd, "%s: Sent response 0x%x for context %d, stream %d", fn, unsigned(status),
                      int(context->MajorContextId), int(context->MinorContextId));
  COrvSessionManager_QueueOutboundItem(context->pVDInstance ? context->pVDInstance->sessionManager : nullptr,
                                       std::move(packet));
  return 0;
}

int32_t MMVD_Cmd_DestroyContext(MmvdInstance* inst) {
  static const char* fn = "MMVD_Cmd_DestroyContext";
  // Both ids are needed, 4 bytes each. A shorter body is dropped without an error code, and no
  // context is touched.
  if (inst->bodyLength() < 8) {
    QuavaTrace("%s: a destroy of %u bytes names no context; dropped", fn, unsigned(inst->bodyLength()));
    return 0;
  }
  uint32_t major = base::loadLe32(inst->body());
  uint32_t minor = base::loadLe32(inst->body() + 4);
  QuavaTraceCatDetail(kQuavaCatProtocol, "(H2C) MMVD_CMD_DESTROY_CONTEXT, MajorContextHandle: %d, MinorContextHandle: %d",
                      int(major), int(minor));
  COrvSessionManager_DestroyContext(inst->sessionManager, major, minor);
  return 0;
}

// Logs the command and returns 0, so an update leaves the context as it was and does not count as
// a failure.
int32_t MMVD_Cmd_UpdateContext(MmvdInstance*) {
  QuavaTraceCatDetail(kQuavaCatProtocol, "(H2C) MMVD_CMD_UPDATE_CONTEXT");
  QuavaTrace("MMVD_CMD_UPDATE_CONTEXT is unsupported");
  return 0;
}

// The answer that carries elements. It may be larger than one packet, so it is written through a
// chain of packets limited by the instance's maxPacketSize.
int32_t MMVD_Cmd_CreateContextResponseEx(const MmaStrmContext* context, uint32_t status,
                                         const std::vector<MmaElement>& elements) {
  static const char* fn = "MMVD_Cmd_CreateContextResponseEx";
  if (!context || !context->pVDInstance) return CLIENT_ERROR_BAD_PARAMETER;
  QuavaTraceCatDetail(kQuavaCatProtocol,
                      "(C2H) MMVD_CMD_CREATE_CONTEXT_RESPONSE_EX, MajorContextHandle = %u, MinorContextHandle = %u, "
                      "Status = %s",
                      unsigned(context->MajorContextId), unsigned(context->MinorContextId),
                      QuavaStatusName(int32_t(status)));
  // The 20 are the fixed fields written below: four 32-bit values, a 16-bit length, the count and
  // a zero byte. The sum is 64-bit so that large elements do not wrap it.
  const uint64_t payload = 20 + MMVD_ElementBytes(elements);
  // The element count is sent in one byte. A list of 300 would be announced as 44, so more than
  // 255 gives an empty chain and takes the same error path as a chain that could not be built.
  auto chain = elements.size() > 255 ? std::vector<std::vector<uint8_t>>{}
                                     : MMVD_BuildPacketChain(payload, context->pVDInstance->maxPacketSize,
                                                             MMVD_CMD_CREATE_CONTEXT_RESPONSE_EX);
  if (chain.empty()) {
    QuavaTrace("%s: Unable to allocate %d bytes for response packets.", fn, int(payload));
    return CLIENT_ERROR;
  }
  MmvdChainWriter w(chain);
  w.le32(context->MajorContextId);
  w.le32(context->MinorContextId);
  w.le32(status);
  w.le32(context->dwQueueSize);
  // The length of the fixed part, matching the 20 above, or 0 when no elements follow.
  w.le16(elements.empty() ? 0 : 20);
  w.u8(uint8_t(elements.size()));
  w.u8(0);
  w.elements(elements);
  MMVD_QueueChain(context->pVDInstance, std::move(chain));
  return 0;
}

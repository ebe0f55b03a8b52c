// Control commands: parsed across packets, end-of-stream and seek noted in
// the stream context, each element turned into a handler command or a move
// of the movie window.

#include "base/bytes.h"
#include "channels/multimedia/mm_vd.h"
#include "channels/multimedia/quava_log.h"
#include "engine/core/status.h"

namespace {

enum : uint32_t {
  kCsmHeader = 1,
  kCsmRaw = 2,
  kCsmElement = 3,
  kCsmParent = 4,
  kCsmPosition = 5,
  kCsmClipCount = 6,
  kCsmVolume = 8,
  kCsmBalance = 9,
  kCsmRects = 10,
  kCsmEos = 11,
  kCsmSeek = 12,
};
constexpr uint32_t kControlHeaderSize = 12;

void next(CCommandStateMachine* p) {
  ++p->elementIndex;
  p->state = kCsmElement;
}

// The fixed-size data of the current element, then the next element.
void storeFixed(CCommandStateMachine* p, uint32_t size) {
  p->elements.back().data.assign(p->fixed, p->fixed + size);
  next(p);
}

}  // namespace

int32_t CCommandStateMachine_Process(COrvSessionManager* holder, CCommandStateMachine* p, const uint8_t* data,
                                     uint32_t length) {
  static const char* fn = "CCommandStateMachine_Process";
  uint32_t at = 0;
  while (at < length) {
    switch (p->state) {
      case kCsmHeader: {
        if (!MMVD_Collect(p, data, length, at, kControlHeaderSize)) break;
        p->major = base::loadLe32(p->fixed);
        p->minor = base::loadLe32(p->fixed + 4);
        p->headerWord = base::loadLe32(p->fixed + 8);
        p->elementCount = (p->headerWord >> 16) & 0xFF;
        p->elements.clear();
        p->elements.reserve(p->elementCount);
        p->elementIndex = 0;
        p->state = kCsmElement;
        uint32_t headerLength = p->headerWord & 0xFFFF;
        if (headerLength > kControlHeaderSize) {
          p->remaining = headerLength - kControlHeaderSize;
          p->state = kCsmRaw;
          p->elements.push_back({});  // a stand-in, removed when skipped
          --p->elementIndex;
        }
        break;
      }
      case kCsmElement: {
        if (p->elementIndex >= p->elementCount) {
          at = length;
          break;
        }
        if (!MMVD_Collect(p, data, length, at, 8)) break;
        p->elementLength = base::loadLe32(p->fixed);
        p->elementType = base::loadLe32(p->fixed + 4);
        uint32_t size = p->elementLength >= 8 ? p->elementLength - 8 : 0;
        if (!MMVD_ElementFits(p, size, kMmvdMaxElementLength - 8, length, at)) {
          QuavaTrace("%s: element of type %u claims %u bytes, more than the command holds (at most %u); dropped", fn,
                     unsigned(p->elementType), unsigned(p->elementLength), unsigned(kMmvdMaxElementLength));
          return 2;
        }
        MmaElement e;
        e.type = p->elementType;
        p->elements.push_back(std::move(e));
        switch (p->elementType) {
          case DADAZ_TYPE_MEDIA_CONTROL_PLAY:
          case DADAZ_TYPE_MEDIA_CONTROL_PAUSE:
          case DADAZ_TYPE_MEDIA_CONTROL_STOP:
          case DADAZ_TYPE_MEDIA_CONTROL_FLUSH:
            next(p);
            break;
          case DADAZ_TYPE_MEDIA_CONTROL_END_OF_STREAM: p->state = kCsmEos; break;
          case DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_PARENT: p->state = kCsmParent; break;
          case DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_POSITION: p->state = kCsmPosition; break;
          case DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_CLIPPING:
            if (size < 4) return 2;
            p->remaining = size;
            p->state = kCsmClipCount;
            break;
          case DADAZ_TYPE_MEDIA_CONTROL_AUDIO_VOLUME: p->state = kCsmVolume; break;
          case DADAZ_TYPE_MEDIA_CONTROL_AUDIO_BALANCE: p->state = kCsmBalance; break;
          case DADAZ_TYPE_MEDIA_CONTROL_SEEK: p->state = kCsmSeek; break;
          default:
            QuavaTraceCatDetail(kQuavaCatProtocol, "%s:    [ElementType is unrecognized value (%d)]", fn,
                                int(p->elementType));
            if (size == 0) {
              next(p);
            } else {
              p->remaining = size;
              p->state = kCsmRaw;
            }
            break;
        }
        break;
      }
      case kCsmRaw: {
        uint32_t k = std::min(p->remaining, length - at);
        auto& d = p->elements.back().data;
        d.insert(d.end(), data + at, data + at + k);
        p->remaining -= k;
        at += k;
        if (p->remaining == 0) {
          if (p->elementIndex == uint32_t(-1)) p->elements.pop_back();
          next(p);
        }
        break;
      }
      case kCsmParent:
      case kCsmVolume:
      case kCsmBalance:
        if (MMVD_Collect(p, data, length, at, 4)) storeFixed(p, 4);
        break;
      case kCsmPosition:
        if (MMVD_Collect(p, data, length, at, uint32_t(kDadazRectSize))) storeFixed(p, uint32_t(kDadazRectSize));
        break;
      case kCsmEos:
        if (!MMVD_Collect(p, data, length, at, 4)) break;
        if (MmaStrmContext* c = COrvSessionManager_FindContext(holder, p->major, p->minor); c && c->pMediaQueue) {
          c->RefIds[0] = int32_t(base::loadLe32(p->fixed));
        }
        storeFixed(p, 4);
        break;
      case kCsmSeek:
        if (!MMVD_Collect(p, data, length, at, 12)) break;
        if (MmaStrmContext* c = COrvSessionManager_FindContext(holder, p->major, p->minor); c && c->pMediaQueue) {
          c->RefIds[1] = int32_t(base::loadLe32(p->fixed));
          c->SeekPos = base::loadLe64(p->fixed + 4);
        }
        storeFixed(p, 12);
        break;
      case kCsmClipCount: {
        if (!MMVD_Collect(p, data, length, at, 4)) break;
        uint32_t n = base::loadLe32(p->fixed);
        if (n > 0x0FFFFFFE) {
          QuavaTrace("%s: Possible integer overflow.", fn);
          return 2;
        }
        // The rectangles must lie inside the element.
        if (uint64_t(4) + uint64_t(16) * n > uint64_t(p->remaining)) {
          QuavaTrace("%s: %u rectangles do not fit an element of %u bytes", fn, unsigned(n), unsigned(p->remaining));
          return 2;
        }
        auto& d = p->elements.back().data;
        d.assign(p->fixed, p->fixed + 4);
        p->remaining = 16 * n;
        p->state = kCsmRects;
        if (n == 0) next(p);
        break;
      }
      case kCsmRects: {
        uint32_t k = std::min(p->remaining, length - at);
        auto& d = p->elements.back().data;
        d.insert(d.end(), data + at, data + at + k);
        p->remaining -= k;
        at += k;
        if (p->remaining == 0) next(p);
        break;
      }
      default:
        return 2;
    }
  }
  return p->elementIndex >= p->elementCount && p->state == kCsmElement ? 1 : 0;
}

namespace {
void traceControl(uint32_t major, uint32_t minor, const std::vector<MmaElement>& elements) {
  if (QuavaLogLevel(kQuavaCatProtocol) < 3) return;
  QuavaTraceCatDetail(kQuavaCatProtocol, "(H2C) MMVD_CMD_CONTROL, MajorContextHandle: %u, MinorContextHandle: %u",
                      unsigned(major), unsigned(minor));
  for (const MmaElement& e : elements) {
    if (e.type == DADAZ_TYPE_MEDIA_CONTROL_SEEK && e.data.size() >= 12)
      QuavaTraceCatDetail(kQuavaCatProtocol, "%s, ReferenceId = %d, Timestamp = %.2fs", QuavaControlName(e.type),
                          int(int32_t(base::loadLe32(e.data.data()))),
                          double(int64_t(base::loadLe64(e.data.data() + 4))) / 10000000.0);
    else
      QuavaTraceCatDetail(kQuavaCatProtocol, "%s", QuavaControlName(e.type));
  }
}
}  // namespace

int32_t MMVD_Cmd_Control(MmvdInstance* inst) {
  static const char* fn = "MMVD_Cmd_Control";
  if (inst->skipDiscarded(fn)) return 0;
  if (!inst->controlParser) inst->controlParser = std::make_unique<CCommandStateMachine>();
  CCommandStateMachine* p = inst->controlParser.get();
  p->lastPacket = !inst->morePackets();
  int32_t result = CCommandStateMachine_Process(inst->sessionManager, p, inst->body(), inst->bodyLength());
  if (result == 0 && inst->morePackets()) return 0;
  if (result == 0) {
    // The command ended before its elements did.
    QuavaTrace("%s: control command cut short; dropped", fn);
    inst->controlParser.reset();
    return 0;
  }
  if (result == 2) {
    if (inst->morePackets()) inst->discard = 1;
    inst->controlParser.reset();
    return CLIENT_ERROR_NO_MEMORY;
  }
  traceControl(p->major, p->minor, p->elements);
  if (MmaStrmContext* c = COrvSessionManager_FindContext(inst->sessionManager, p->major, p->minor)) {
    MMA_Control(c, p->elements);
  } else {
    QuavaTrace("%s: Stream context not found! (Context=%d, Stream=%d)", fn, int(p->major), int(p->minor));
  }
  inst->controlParser.reset();
  return 0;
}

uint32_t MMA_Control(MmaStrmContext* context, const std::vector<MmaElement>& elements) {
  static const char* fn = "MMA_Control";
  if (!context || elements.empty()) return DADAZ_E_INVALIDARG;
  uint32_t major = context->MajorContextId, minor = context->MinorContextId;
  QuavaTraceCatDetail(kQuavaCatCmd, "[Cdf_TraceMsg] %s: Context=%d, Stream=%d", fn, int(major), int(minor));
  uint32_t result = 0;
  for (const MmaElement& e : elements) {
    MmaControlData data{e.data.data(), e.data.size()};
    switch (e.type) {
      case DADAZ_TYPE_MEDIA_CONTROL_PLAY:
        QuavaTraceCatDetail(kQuavaCatCmd, "[Cdf_TraceMsg] %s: PLAY", fn);
        COrvSessionManager_processStreamControlRequest(major, minor, CMD_RUN, nullptr);
        break;
      case DADAZ_TYPE_MEDIA_CONTROL_PAUSE:
        QuavaTraceCatDetail(kQuavaCatCmd, "[Cdf_TraceMsg] %s: PAUSE", fn);
        COrvSessionManager_processStreamControlRequest(major, minor, CMD_PAUSE, nullptr);
        break;
      case DADAZ_TYPE_MEDIA_CONTROL_STOP:
        QuavaTraceCatDetail(kQuavaCatCmd, "[Cdf_TraceMsg] %s: STOP", fn);
        COrvSessionManager_processStreamControlRequest(major, minor, CMD_STOP, nullptr);
        break;
      case DADAZ_TYPE_MEDIA_CONTROL_FLUSH:
        QuavaTraceCatDetail(kQuavaCatCmd, "[Cdf_TraceMsg] %s: FLUSH", fn);
        COrvSessionManager_processStreamControlRequest(major, minor, CMD_FLUSH, nullptr);
        break;
      case DADAZ_TYPE_MEDIA_CONTROL_END_OF_STREAM:
        QuavaTraceCatDetail(kQuavaCatCmd, "[Cdf_TraceMsg] %s: END_OF_STREAM", fn);
        COrvSessionManager_processStreamControlRequest(major, minor, CMD_EOS, &data);
        break;
      case DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_POSITION: {
        if (e.data.size() < kDadazRectSize) break;
        nuxi_in_DADAZ_RECT(e.data.data(), &context->LastPosition);
        const _DADAZ_RECT& r = context->LastPosition;
        QuavaTraceCatDetail(kQuavaCatCmd,
                            "%s: DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_POSITION: left=%d, top=%d, right=%d, bottom=%d",
                            fn, int(r.Left), int(r.Top), int(r.Right), int(r.Bottom));
        COrvSessionManager_SetMoviePosition(r.Left, r.Top, r.Right, r.Bottom);
        break;
      }
      case DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_CLIPPING:
        COrvSessionManager_processStreamControlRequest(major, minor, CMD_SET_WINDOW_CLIPPING, &data);
        break;
      case DADAZ_TYPE_MEDIA_CONTROL_SEEK: {
        QuavaTraceCatDetail(kQuavaCatCmd, "[Cdf_TraceMsg] %s: SEEK", fn);
        if (e.data.size() < 12) {
          result = DADAZ_E_POINTER;
          break;
        }
        QuavaTraceCatDetail(kQuavaCatCmd, "%s, DADAZ_TYPE_MEDIA_CONTROL_SEEK, refId=%d, timeStamp=%llu", fn,
                            int(int32_t(base::loadLe32(e.data.data()))),
                            static_cast<unsigned long long>(base::loadLe64(e.data.data() + 4)));
        result = uint32_t(COrvSessionManager_processStreamControlRequest(major, minor, CMD_SEEK, &data));
        break;
      }
      case DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_SCROLLING:
        QuavaTraceCatDetail(kQuavaCatCmd, "[Cdf_TraceMsg] %s: VIDEO_WINDOW_SCROLLING", fn);
        break;
      case DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_SEAMLESS:
      case DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_SCALING:
      case DADAZ_TYPE_MEDIA_CONTROL_AUDIO_VOLUME:
      case DADAZ_TYPE_MEDIA_CONTROL_AUDIO_BALANCE:
        break;
      default:
        QuavaTraceCatDetail(kQuavaCatCmd, "[Cdf_TraceMsg] %s: Control type unknown.", fn);
        QuavaTrace("%s: Control type not handled. controlType=%d", fn, int(e.type));
        break;
    }
  }
  return result;
}

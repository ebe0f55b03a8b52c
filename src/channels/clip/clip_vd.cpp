// The clipboard channel driver: its own eight entries (it does not use the
// shared frame's procedures, only its record and its calls into the
// winstation driver), the wire protocol, reassembly of packets that arrive
// in pieces, the checks on host pictures and the chunked send queue.

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>

#include "base/bytes.h"
#include "channels/clip/clip.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/driver_table.h"
#include "engine/core/status.h"
#include "runtime/config/ini.h"
#include "runtime/event_source.h"
#include "runtime/log/trace.h"

namespace {

// Host packets enter through VdClipDataArrival, which either adds them to a pending reassembly or
// passes them to dispatch, whose handlers check each format and offer it to the Host* bridge
// functions. Traffic the other way is built as whole packets, queued by addSendPacket and written
// out in chunks by VdClipPoll. Both directions share the one ClipDriver returned by D(), which the
// packet paths use with ClipLock held. VdClipOpen must succeed before a poll can write, since it
// fills in the output calls. Host formats are refused until initRequest or registerFormats has set
// initialised.
constexpr int kTraceClip = 0x200;
// Bounds the work of one VdClipPoll call; the rest of a longer packet stays at the front of the
// queue for later polls.
constexpr uint32_t kChunksPerPoll = 10;
// A reassembly buffer up to this size is kept for the next large packet
// rather than handed back and faulted in again (until close).
constexpr size_t kSpareBuffer = 16u << 20;

// A whole packet with its header; sent counts the bytes already written, so sending can resume at
// that offset in a later poll.
struct SendNode {
  std::vector<uint8_t> bytes;
  uint32_t sent = 0;
};

// Assigning {} returns this to idle. While inProgress is set, each arrival counts against missing
// instead of being read as a new packet, even when flushing drops its bytes.
struct Reassembly {
  bool inProgress = false;
  bool flushing = false;  // no buffer: pieces are counted off and dropped
  std::vector<uint8_t> buffer;
  uint32_t missing = 0;
};

struct ClipDriver {
  VdDriverRecord record{};
  uint16_t channel = 0;
  uint32_t channelMask = 0;
  void* wd = nullptr;
  int32_t (*outBufReserve)(void*, uint16_t) = nullptr;
  int32_t (*outBufAppend)(void*, const uint8_t*, uint16_t) = nullptr;
  int32_t (*outBufWrite)(void*) = nullptr;
  int32_t (*appendVdHeader)(void*, uint16_t, uint16_t) = nullptr;
  std::atomic<bool> initialised{false};
  // ClipLock is recursive and does not stop the same thread from entering VdClipDataArrival again;
  // this flag does.
  bool inArrival = false;
  std::deque<SendNode> queue;
  Reassembly rx;
  std::vector<uint8_t> spare;
  // True between BaseClipNewFormats(0) and (1). It decides whether BaseClipNewFormatData adds to
  // the place packet or sends its data as a render reply.
  bool placeOpen = false;
  std::vector<uint8_t> place;
  uint32_t packetCap = kClipDefaultPacketCap;
};

// The single instance is never replaced, only reset field by field, because ClipVdLoad hands out
// the address of its record.
ClipDriver& D() {
  static ClipDriver d;
  return d;
}

uint16_t le16(const uint8_t* p) { return base::loadLe16(p); }
uint32_t le32(const uint8_t* p) { return base::loadLe32(p); }

void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
// Low half first, so 0x11223344 is stored as 44 33 22 11.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, uint16_t(x));
  put16(v, uint16_t(x >> 16));
}

// What a trace may carry of a packet: its head, never its data.
void traceHead(const char* what, const uint8_t* p, uint32_t length) {
  if (length < 4) {
    RXP_TRACE(kTraceClip, 1, "VDCLIP: %s %u bytes", what, unsigned(length));
    return;
  }
  unsigned format = length >= 6 ? le16(p + 4) : 0;
  unsigned dataLength = length >= 10 ? unsigned(le32(p + 6)) : 0;
  RXP_TRACE(kTraceClip, 1, "VDCLIP: %s function %u flags 0x%x format %u entry length %u, %u bytes", what,
            unsigned(le16(p)), unsigned(le16(p + 2)), format, dataLength, unsigned(length));
}

// Takes no lock itself: the callers hold ClipLock. Packets leave in the order they are queued, and
// false means the queue could not grow and the packet is gone.
bool addSendPacket(std::vector<uint8_t> bytes) {
  ClipDriver& d = D();
  size_t before = d.queue.size();
  try {
    d.queue.push_back({std::move(bytes), 0});
  } catch (const std::bad_alloc&) {
    RXP_TRACE(kTraceClip, kTraceError, "addSendPacket: Failed to allocate buffer length %d", int(bytes.size()));
    return false;
  }
  if (before == 0)
    RXP_TRACE(kTraceClip, 1, "addSendPacket: Added at start of queue");
  else
    RXP_TRACE(kTraceClip, 1, "addSendPacket: Added after %d other packets", int(before));
  Thrd_requestPoll();  // queued from the pasteboard's thread too: sent at once
  return true;
}

// Builds eight bytes: function, zero flags, format and a closing zero word.
void queueRenderRequest(uint32_t format) {
  std::vector<uint8_t> p;
  put16(p, YVCLIP_RENDER_REQUEST);
  put16(p, 0);
  put16(p, uint16_t(format));
  put16(p, 0);
  addSendPacket(std::move(p));
}

// ---- Entries of a received packet -------------------------------------------

// One format entry at `at`; false when its head, or its data when the packet
// carries data, lies outside the packet.
struct Entry {
  uint32_t format = 0;
  uint32_t length = 0;
  const uint8_t* data = nullptr;  // null for a notification
  uint32_t next = 0;              // offset of the following entry
};

// Bounds are tested by subtracting from size, so a huge length cannot wrap the sum. In a 20-byte
// packet, an entry at 4 with length 10 just fits and gives next = 20, where the following call
// fails. When the data does not fit, format and length are already set but data and next are not.
bool entryAt(const uint8_t* p, uint32_t size, uint32_t at, bool notifyOnly, Entry* e) {
  if (at > size || size - at < 6) return false;
  e->format = le16(p + at);
  e->length = le32(p + at + 2);
  if (notifyOnly) {
    e->data = nullptr;
    e->next = at + 6;
    return true;
  }
  if (e->length > size - at - 6) return false;
  e->data = p + at + 6;
  e->next = at + 6 + e->length;
  return true;
}

// The whole packet's size, read from its first piece.
uint64_t packetSize(const uint8_t* p, uint32_t pieceLength) {
  // The caller must have checked for four bytes. Entry lengths are believed before their data has
  // arrived: a list with one entry of 10 data bytes gives 4 + 16 + 2 = 22, even if the piece holds
  // only the entry's head.
  uint16_t flags = le16(p + 2);
  bool notifyOnly = flags & CLIP_NOTIFY_ONLY, list = flags & CLIP_FORMAT_LIST;
  uint64_t size = 4;
  uint64_t at = 4;
  while (at < kClipMaxPacket && at + 6 <= pieceLength) {
    uint16_t format = le16(p + at);
    if (format == 0) break;
    // A notification has a length field but no data behind it, so its step is 6. The sum is 64-bit
    // because a length near 2^32 would wrap.
    uint64_t step = notifyOnly ? 6 : 6 + uint64_t(le32(p + at + 2));
    size += step;
    at += step;
    if (!list) break;
  }
  // The zero format word that ends a list; the loop stops on it without counting it.
  if (list) size += 2;
  return size;
}

// ---- Checks on pictures -----------------------------------------------------

bool checkPalette(const uint8_t* data, uint32_t length) {
  // The count is at offset 2 and each entry takes four bytes, so 16 entries need exactly 68 bytes;
  // any other length is refused. A palette too short to hold the count reads as 0 entries.
  uint32_t count = length >= 4 ? le16(data + 2) : 0;
  uint64_t expected = 4ull * count + 4;
  if (length < 4 || expected != length) {
    RXP_TRACE(kTraceClip, kTraceError, "formatWritten: CF_PALETTE Error (%d entries, %d bytes, %d expected)",
              int(count), int(length), int(expected));
    return false;
  }
  return true;
}

// Refuses data that cannot hold the 40-byte header, or that ends exactly where the colour table
// does, leaving no pixels.
bool checkBitmap(const uint8_t* data, uint32_t length) {
  if (length < 40) {
    RXP_TRACE(kTraceClip, kTraceError, "CF_BITMAP shorter than its header (%u bytes)", unsigned(length));
    return false;
  }
  uint64_t colours = le32(data + 32);
  uint16_t bits = le16(data + 14);
  // A zero colour count means a full table up to 8 bits and none above. An 8-bit picture then has
  // 256 colours, so a length of 40 + 1024 = 1064 is refused.
  if (colours == 0) colours = bits <= 8 ? (1ull << bits) : 0;
  if (uint64_t(length) == 40 + 4 * colours) {
    RXP_TRACE(kTraceClip, kTraceError, "CF_BITMAP has no bits! (0x%x bytes, %d colours)", unsigned(length),
              int(colours));
    return false;
  }
  return true;
}

// Works on the low byte of the record function. The bitmap-carrying codes 0x33, 0x40, 0x41 and
// 0x43 lie outside these ranges.
bool isDrawingRecord(uint8_t f) {
  return (f >= 0x13 && f <= 0x26) || (f >= 0x28 && f <= 0x2C) || (f >= 0x2F && f <= 0x32) || f == 0x38 ||
         (f >= 0x48 && f <= 0x4B);
}

// The single bitmap of a metafile: [*begin, *end) of data.
bool metafileBitmap(const uint8_t* data, uint32_t length, uint32_t* begin, uint32_t* end) {
  // Ten bytes cover the fields read below. Sizes in the metafile count 16-bit words, hence the
  // doubling: a header size of 9 puts the first record at byte 18.
  if (length < 10 || le16(data) != 1) {
    RXP_TRACE(kTraceClip, kTraceError, "Weird metafile type - rejected");
    return false;
  }
  uint64_t header = 2ull * le16(data + 2);
  // The smaller of the stated and the received size, so no record is followed past the data.
  uint64_t fileEnd = std::min<uint64_t>(2ull * le32(data + 6), length);
  bool found = false, rejected = false;
  uint64_t at = header;
  // A header that fills the whole stated file leaves no room for records.
  if (header >= 2ull * le32(data + 6)) rejected = true;
  while (!rejected && at + 6 <= fileEnd) {
    uint64_t recordLength = 2ull * le32(data + at);
    // A zero length ends the walk without rejecting; a bitmap found before it still counts.
    if (recordLength == 0) break;
    if (recordLength < 6 || recordLength > fileEnd - at) {
      rejected = true;
      break;
    }
    // The low byte identifies the operation, so a function word of 0x0F43 is matched as 0x43.
    uint8_t function = uint8_t(le16(data + at + 4));
    const uint8_t* r = data + at;
    int64_t bitmapAt = -1;
    if (function == 0x40 || function == 0x41 || function == 0x33) {
      // The bitmap's offset varies in these records, so each even offset from 6 is tried for the
      // value 40, the size field that opens a bitmap header. The limit is tested after the look,
      // so offset 6 is tried even in a short record, where the limit is negative and must be
      // signed. A 200-byte record is searched up to offset 96.
      int64_t limit = int64_t(recordLength) - 104;
      for (uint64_t o = 6;; o += 2) {
        if (o + 4 <= recordLength && le32(r + o) == 40) {
          bitmapAt = int64_t(o);
          break;
        }
        if (int64_t(o) >= limit) break;
      }
    } else if (function == 0x43) {
      // Here the offset is fixed: 6 bytes of record head and 22 of parameters. A record without
      // room for the 40-byte header counts as having no bitmap.
      if (recordLength >= 28 + 40) bitmapAt = 28;
    } else if (isDrawingRecord(function)) {
      // Only the bitmap is passed on, so anything else the metafile draws would be lost; the whole
      // file is refused instead.
      rejected = true;
      break;
    }
    if (bitmapAt >= 0) {
      // A second bitmap is refused for the same reason, as just one range can be returned.
      if (found) {
        rejected = true;
        break;
      }
      found = true;
      *begin = uint32_t(at + uint64_t(bitmapAt));
      *end = uint32_t(at + recordLength);
    }
    at += recordLength;
  }
  // begin and end may already be written when the result is false; use them only on true.
  if (rejected || !found) {
    RXP_TRACE(kTraceClip, kTraceError, "Non-bitmap metafile rejected");
    return false;
  }
  return true;
}

// Offers one format to the bridge; 1 when it was taken.
int formatWritten(uint32_t format, const uint8_t* p, uint32_t size, uint16_t flags, const Entry* given) {
  // With given null, the format's first entry is looked up in the packet; otherwise given must be
  // an entry of this same packet. A 0 covers a missing format, a failed check and a refusal by the
  // bridge alike, and callers use it to try a fallback format.
  bool notifyOnly = flags & CLIP_NOTIFY_ONLY;
  Entry e;
  if (given) {
    e = *given;
  } else {
    bool found = false;
    uint32_t at = 4;
    while (entryAt(p, size, at, notifyOnly, &e) && e.format != 0) {
      if (e.format == format) {
        found = true;
        break;
      }
      // Without the list flag the packet has just one entry, and bytes after it are not read as
      // another.
      if (!(flags & CLIP_FORMAT_LIST)) break;
      at = e.next;
    }
    if (!found) return 0;
  }
  if (notifyOnly) {
    RXP_TRACE(kTraceClip, 1, "formatWritten: %d (notification only)", int(format));
    // Null data tells the bridge that the format exists without its content. The picture checks
    // come later because they need data.
    return HostClipboardGetDataFromHost(format, nullptr, 0) ? 1 : 0;
  }
  const uint8_t* data = e.data;
  uint32_t length = e.length;
  if (format == CF_PALETTE && !checkPalette(data, length)) return 0;
  if (format == CF_BITMAP && !checkBitmap(data, length)) return 0;
  // The bridge receives just the bitmap's bytes, still under the metafile's format number.
  if (format == CF_METAFILEPICT) {
    uint32_t begin = 0, end = 0;
    if (!metafileBitmap(data, length, &begin, &end)) return 0;
    data += begin;
    length = end - begin;
  }
  RXP_TRACE(kTraceClip, 1, "formatWritten: %d (data included)", int(format));
  if (HostClipboardGetDataFromHost(format, data, length)) return 1;
  RXP_TRACE(kTraceClip, kTraceError, "HostClipNewFormatData rejected code %d, length 0x%x", int(format),
            unsigned(length));
  return 0;
}

// ---- Reassembly -------------------------------------------------------------

// Starts collecting a packet of `size` whose first piece is given; false
// when the size is refused or no buffer can be had (the rest is then counted
// off and dropped).
void startReassembly(const char* who, const uint8_t* piece, uint32_t length, uint64_t size) {
  // Called only when length is below size, so the subtraction for missing cannot wrap.
  ClipDriver& d = D();
  d.rx = {};
  d.rx.inProgress = true;
  // An entry length near 2^32 plus the heads can exceed 32 bits, so the count is clamped.
  d.rx.missing = uint32_t(std::min<uint64_t>(size - length, UINT32_MAX));
  if (size > d.packetCap) {
    RXP_TRACE(kTraceClip, kTraceError, "%s: packet of %u bytes above the cap of %u - discarded", who,
              unsigned(std::min<uint64_t>(size, UINT32_MAX)), unsigned(d.packetCap));
    // inProgress stays set, so the refused packet's later pieces are counted off and not read as
    // new packets.
    d.rx.flushing = true;
    Clip_dropRequests();
    return;
  }
  try {
    // The spare is used only if the whole packet fits. Reserving everything here means the inserts
    // in VdClipDataArrival need not reallocate, and a lack of memory shows up inside this try.
    if (d.spare.capacity() >= size) d.rx.buffer.swap(d.spare);
    d.rx.buffer.reserve(size_t(size));
    d.rx.buffer.assign(piece, piece + length);
  } catch (const std::bad_alloc&) {
    RXP_TRACE(kTraceClip, kTraceError, "%s: Unable to allocate enough memory for clip data (size %d)", who,
              int(size));
    d.rx.buffer = {};
    d.rx.flushing = true;
    HostClipAbortRequests();
  }
}

// Shared start of PLACE and RENDER_REPLY: true when the packet is whole now.
bool wholePacket(const char* who, const uint8_t* p, uint32_t length, bool reassembled) {
  // A rebuilt packet is not measured again, which could start a second reassembly for data already
  // collected.
  if (reassembled) return true;
  uint64_t size = packetSize(p, length);
  // The caller must stop on false; its handler runs again from dispatch once the last piece is in.
  if (length < size) {
    startReassembly(who, p, length, size);
    return false;
  }
  if (length > size)
    RXP_TRACE(kTraceClip, kTraceError, "%s: Error Expected(%ld) != Received(%d)", who, long(size), int(length));
  return true;
}

// ---- Handlers ---------------------------------------------------------------

void initRequest(const uint8_t* p, uint32_t length) {
  if (length < 6) {
    RXP_TRACE(kTraceClip, kTraceError, "YVCLIP_INIT_REQUEST: cut short (%u bytes)", unsigned(length));
    return;
  }
  uint16_t low = le16(p + 2), high = le16(p + 4);
  // The host gives the lowest and highest version it speaks; this side speaks up to 2. An offer of
  // 1 to 5 settles on 2, and 1 to 1 on 1.
  if (low >= 3) {
    RXP_TRACE(kTraceClip, kTraceError, "YVCLIP_INIT_REQUEST: Unsupported version low(%d) hi(%d)", int(low),
              int(high));
    return;
  }
  uint16_t version = std::min<uint16_t>(high, 2);
  std::vector<uint8_t> reply;
  put16(reply, YVCLIP_INIT_REPLY);
  put16(reply, 0);
  put16(reply, version);
  put32(reply, kClipMaxPacket);
  uint8_t caps[4] = {};
  int n = HostClipInit(caps);
  // The fields so far take 10 bytes. The clamp keeps the copy inside caps whatever count comes
  // back, and the resize pads the reply to 14.
  reply.insert(reply.end(), caps, caps + std::clamp(n, 0, 4));
  reply.resize(14, 0);
  RXP_TRACE(kTraceClip, 1, "VDClip: Sending YVCLIP_INIT_REPLY");
  addSendPacket(std::move(reply));
  // For version 2, initialised stays false until registerFormats has run, and place packets are
  // refused until then.
  if (version <= 1) {
    D().initialised = true;
    HostClipSetReady();
  }
}

void placeInClipboard(const uint8_t* p, uint32_t length, bool reassembled) {
  if (!D().initialised) {
    RXP_TRACE(kTraceClip, kTraceError, "VDClip: Error - Request before initialization (%d)", int(YVCLIP_PLACE));
    return;
  }
  uint16_t flags = le16(p + 2);
  // Tested before wholePacket, so a failure notice never starts a reassembly.
  if (flags & CLIP_RENDER_FAILED) {
    RXP_TRACE(kTraceClip, 1, "PlaceInClipboard: Render request failed");
    return;
  }
  if (!wholePacket("PlaceInClipboard", p, length, reassembled)) return;
  if (!HostClipNewFormats(0)) RXP_TRACE(kTraceClip, kTraceError, "PlaceInClipboard: HostClipNewFormats(0) failed");
  // OEM text is a fallback, offered only when plain text was absent or refused; the metafile
  // stands in for the bitmap in the same way. The offers fall between HostClipNewFormats(0) and
  // (1).
  if (!formatWritten(CF_TEXT, p, length, flags, nullptr)) formatWritten(CF_OEMTEXT, p, length, flags, nullptr);
  if (!formatWritten(CF_BITMAP, p, length, flags, nullptr)) formatWritten(CF_METAFILEPICT, p, length, flags, nullptr);
  formatWritten(CF_PALETTE, p, length, flags, nullptr);
  formatWritten(CF_UNICODETEXT, p, length, flags, nullptr);
  Entry e;
  uint32_t at = 4;
  bool notifyOnly = flags & CLIP_NOTIFY_ONLY;
  while (entryAt(p, length, at, notifyOnly, &e) && e.format != 0) {
    // Formats below 15 are offered by name above or not at all. The entry is passed along, so a
    // format listed twice is offered with each entry's own data and without a new search.
    if (e.format >= 15) formatWritten(e.format, p, length, flags, &e);
    if (!(flags & CLIP_FORMAT_LIST)) break;
    at = e.next;
  }
  if (!HostClipNewFormats(1)) RXP_TRACE(kTraceClip, kTraceError, "PlaceInClipboard: HostClipNewFormats(1) failed");
}

void handleRenderReply(const uint8_t* p, uint32_t length, bool reassembled) {
  uint16_t flags = le16(p + 2);
  if (flags & CLIP_RENDER_FAILED) {
    RXP_TRACE(kTraceClip, 1, "HandleRenderReply: Render request failed");
    return;
  }
  if (!wholePacket("HandleRenderReply", p, length, reassembled)) return;
  // A reply carries its data whatever the flags say.
  Entry e;
  if (!entryAt(p, length, 4, false, &e)) {
    RXP_TRACE(kTraceClip, kTraceError, "HandleRenderReply: entry outside the packet (%u bytes)", unsigned(length));
    return;
  }
  // Clearing the notify bit makes formatWritten pass on the data that entryAt found.
  int taken = formatWritten(e.format, p, length, uint16_t(flags & ~CLIP_NOTIFY_ONLY), &e);
  if (taken)
    RXP_TRACE(kTraceClip, 1, "Format %d accepted", int(e.format));
  else
    RXP_TRACE(kTraceClip, 1, "Format %d rejected", int(e.format));
  // Bits 1, 3, 7, 9 and 13: text, metafile, OEM text, palette and Unicode text, which need no
  // further step whether taken or not. The test against 14 keeps the shift in range.
  if (e.format < 14 && ((0x228Au >> e.format) & 1)) return;
  if (e.format == CF_BITMAP) {
    // A refused bitmap is asked for once more as a metafile. That reply ends at the mask above, so
    // the two cannot loop.
    if (taken) return;
    RXP_TRACE(kTraceClip, 1, "Try metafile instead of bitmap");
    queueRenderRequest(CF_METAFILEPICT);
    return;
  }
  RXP_TRACE(kTraceClip, 1, "Strange format %s written - surely we didn't request this (%d)", taken ? "" : "not",
            int(e.format));
}

void renderRequest(const uint8_t* p, uint32_t length) {
  if (length < 6) {
    RXP_TRACE(kTraceClip, kTraceError, "YVCLIP_RENDER_REQUEST: cut short (%u bytes)", unsigned(length));
    return;
  }
  HostClipboardSendDataToHost(le16(p + 4));
}

// Completes the version 2 handshake: known names are mapped to the host's codes and echoed back.
// It works once per session, as it sets the flag it tests first.
void registerFormats(const uint8_t* p, uint32_t length) {
  ClipDriver& d = D();
  if (d.initialised) {
    RXP_TRACE(kTraceClip, kTraceError, "VDClip: Error - Should not have received YVCLIP_REGISTER_FORMAT_REQUEST!");
    return;
  }
  std::vector<uint8_t> reply;
  put16(reply, YVCLIP_REGISTER_FORMAT_REPLY);
  put16(reply, 0);
  uint64_t at = 4;
  while (at + 6 <= length) {
    uint16_t code = le16(p + at);
    if (code == 0) break;
    uint32_t nameLength = le32(p + at + 2);
    // 64-bit, so a huge name length moves past the packet and ends the loop instead of wrapping
    // back into it.
    uint64_t next = at + 6 + uint64_t(nameLength);
    const char* name = reinterpret_cast<const char*>(p + at + 6);
    // The name must end inside its length and the packet.
    uint64_t room = std::min<uint64_t>(nameLength, length - (at + 6));
    // n equals room when no zero byte was found. "Text" with length 5 gives n = 4 and passes; with
    // length 4 it is refused and the loop goes on to the next name.
    size_t n = strnlen(name, size_t(room));
    if (n < room) {
      RXP_TRACE(kTraceClip, 1, "VDClip: YVCLIP_REGISTER_FORMAT_REQUEST: Received format '%s' (%#x) size %d fmt = %#x",
                name, unsigned(code), int(nameLength), unsigned(code));
      if (HostClipIsRegisteredFormatName(name)) {
        HostClipMapRegisteredFormat(name, code);
        RXP_TRACE(kTraceClip, 1, "VDClip: YVCLIP_REGISTER_FORMAT_REQUEST: Mapped format '%s' Host %#x", name,
                  unsigned(code));
        // Each accepted format is answered with its code and a zero length; names the bridge does
        // not know are left out.
        put16(reply, code);
        put32(reply, 0);
      }
    } else {
      RXP_TRACE(kTraceClip, kTraceError, "VDClip: YVCLIP_REGISTER_FORMAT_REQUEST: name of %#x does not end (%d)",
                unsigned(code), int(nameLength));
    }
    at = next;
  }
  // Twelve zero bytes close the list, so a reply with no accepted format is 16 bytes long.
  reply.resize(reply.size() + 12, 0);
  d.initialised = true;
  HostClipSetReady();
  RXP_TRACE(kTraceClip, 1, "VDClip: Sending YVCLIP_REGISTER_FORMAT_REPLY");
  if (!addSendPacket(std::move(reply)))
    RXP_TRACE(kTraceClip, kTraceError, "YVCLIP_REGISTER_FORMAT_REPLY: could not be sent");
}

// Guarantees the four bytes of function and flags, which the handlers read unchecked; anything
// further they must check themselves.
void dispatch(const uint8_t* p, uint32_t length, bool reassembled) {
  if (length < 4) {
    RXP_TRACE(kTraceClip, kTraceError, "VDClip: packet of %u bytes has no header", unsigned(length));
    return;
  }
  switch (le16(p)) {
    case YVCLIP_INIT_REQUEST: initRequest(p, length); break;
    case YVCLIP_PLACE: placeInClipboard(p, length, reassembled); break;
    case YVCLIP_RENDER_REQUEST: renderRequest(p, length); break;
    case YVCLIP_RENDER_REPLY: handleRenderReply(p, length, reassembled); break;
    case YVCLIP_REGISTER_FORMAT_REQUEST: registerFormats(p, length); break;
    default: RXP_TRACE(kTraceClip, kTraceError, "VDClip: Invalid function (%d)", int(le16(p))); break;
  }
}

// ---- Entries ----------------------------------------------------------------

int32_t VdClipOpen(void*, void* a, void* s) {
  auto* open = static_cast<VdOpenBlock*>(a);
  if (!open) return CLIENT_ERROR_NULL_MEM_POINTER;
  if (auto* size = static_cast<uint16_t*>(s)) *size = kVdOpenBlockLength;
  // Leftovers of an earlier session go first: a half-received packet would otherwise swallow the
  // first arrivals of the new one.
  ClipDriver& d = D();
  {
    std::lock_guard<std::recursive_mutex> lk(ClipLock());
    d.queue.clear();
    d.rx = {};
    d.spare = {};
    d.placeOpen = false;
    d.place.clear();
    d.initialised = false;
    d.inArrival = false;
  }
  d.record = {};
  d.record.winstation = open->winstation;
  d.channel = 0;
  d.channelMask = 0;
  d.wd = nullptr;
  d.outBufReserve = nullptr;
  d.outBufAppend = nullptr;
  d.outBufWrite = nullptr;
  d.appendVdHeader = nullptr;
  int32_t cap = open->section ? bGetPrivateProfileLong(open->section, "ClipboardMaxPacketSize",
                                                       int32_t(kClipDefaultPacketCap))
                              : int32_t(kClipDefaultPacketCap);
  // The cap can be raised but not lowered below kClipMaxPacket; a negative setting also ends up
  // there because the comparison is signed.
  d.packetCap = cap > int32_t(kClipMaxPacket) ? uint32_t(cap) : kClipMaxPacket;
  VdWriteHookRecord hook{};
  // The channel's own bit is whatever VdOpenChannel adds: 0x5 before and 0xD after gives 0x8. If
  // nothing was added, the bit comes from the channel number, so channel 3 also gives 0x8.
  uint32_t maskBefore = open->channelMask;
  int32_t rc = VdOpenChannel(&d.record, open, "ORVCLIP", &VdClipDataArrival, &hook);
  if (rc != 0) {
    RXP_TRACE(kTraceClip, kTraceError, "VDCLIP: Could not register to the WD. rc %d", int(rc));
    return rc;
  }
  d.channel = hook.channel;
  d.channelMask = open->channelMask & ~maskBefore;
  if (!d.channelMask) d.channelMask = 1u << hook.channel;
  d.record.channelMask = d.channelMask;
  // Set only after a successful registration; until then the output calls are null and VdClipPoll
  // reports that the WD is not loaded.
  d.wd = hook.wdContext;
  d.outBufReserve = hook.outBufReserve;
  d.outBufAppend = hook.outBufAppend;
  d.outBufWrite = hook.outBufWrite;
  d.appendVdHeader = hook.appendVdHeader;
  HostClipOpen(open->section);
  RXP_TRACE(kTraceClip, 1, "VDCLIP: Registered");
  return 0;
}

// The bridge is closed first, before the lock is taken and the queue and buffers are dropped.
int32_t VdClipClose(void*, void*, void*) {
  HostClipClose();
  {
    std::lock_guard<std::recursive_mutex> lk(ClipLock());
    D().initialised = false;
    D().queue.clear();
    D().rx = {};
    D().spare = {};
  }
  RXP_TRACE(kTraceClip, 1, "VDCLIP: Done closing");
  return 0;
}

int32_t VdClipInfo(void*, void* a, void* s) {
  if (auto* size = static_cast<uint16_t*>(s)) *size = sizeof(ModuleInfoRequest);
  auto* request = static_cast<ModuleInfoRequest*>(a);
  if (!request) return CLIENT_ERROR_NULL_MEM_POINTER;
  // Saved before the needed size overwrites it, so a caller with no block or a short one gets the
  // error together with the length to allocate.
  uint16_t have = request->length;
  request->length = kVdModuleHeaderSize;
  if (!request->block || have < kVdModuleHeaderSize) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  uint8_t* b = request->block;
  base::storeLe16(b, kVdModuleHeaderSize);
  b[3] = kVdModuleClass;
  b[4] = 2;
  b[5] = 2;
  base::storeLe32(b + 36, D().channelMask);
  b[40] = 0;  // bandwidth quota
  b[41] = 0;  // flow type
  return 0;
}

// Works on the front packet only and returns once it is finished, so one poll never sends parts of
// two packets. Each chunk goes through reserve, header, append and write in that order.
int32_t VdClipPoll(void*, void*, void*) {
  ClipDriver& d = D();
  std::lock_guard<std::recursive_mutex> lk(ClipLock());
  if (d.queue.empty()) return CLIENT_STATUS_NO_DATA;
  if (!d.outBufReserve || !d.outBufAppend || !d.outBufWrite || !d.appendVdHeader) return CLIENT_ERROR_WD_NOT_LOADED;
  SendNode& n = d.queue.front();
  for (uint32_t written = 0; written < kChunksPerPoll; ++written) {
    uint32_t left = uint32_t(n.bytes.size()) - n.sent;
    // A packet of two and a half times kClipMaxPacket leaves in three chunks. The 4 added to the
    // reservation covers the channel header.
    uint16_t chunk = uint16_t(std::min(left, kClipMaxPacket));
    if (d.outBufReserve(d.wd, uint16_t(chunk + 4)) != 0) {
      Thrd_pollDueIn(1);  // no room in the output: the next tick
      // sent is unchanged here, so the next poll starts with this same chunk.
      return written ? 0 : CLIENT_STATUS_NO_DATA;
    }
    if (int32_t rc = d.appendVdHeader(d.wd, d.channel, chunk); rc != 0) {
      RXP_TRACE(kTraceClip, kTraceError, "pAppendVdHeader error");
      return rc;
    }
    if (int32_t rc = d.outBufAppend(d.wd, n.bytes.data() + n.sent, chunk); rc != 0) {
      RXP_TRACE(kTraceClip, kTraceError, "pOutBufAppend error");
      return rc;
    }
    if (n.sent == 0) traceHead("sending", n.bytes.data(), uint32_t(n.bytes.size()));
    if (int32_t rc = d.outBufWrite(d.wd); rc != 0) {
      RXP_TRACE(kTraceClip, kTraceError, "Error (%d) sending clip packet - discard it", int(rc));
      // A failed write drops the whole packet, including chunks not yet tried, so the packets
      // behind it can move up.
      d.queue.pop_front();
      return rc;
    }
    // Advanced only after the write succeeded; a return on an earlier error leaves the packet
    // queued at its old offset.
    n.sent += chunk;
    if (n.sent >= n.bytes.size()) {
      RXP_TRACE(kTraceClip, 1, "discardSentPacket: Discard packet after sending");
      d.queue.pop_front();
      return 0;
    }
  }
  return 0;
}

int32_t VdClipQueryInformation(void*, void*, void*) { return 0; }
int32_t VdClipSetInformation(void*, void*, void*) { return 0; }

int32_t loadEntry(void*, void* link, void*) { return ClipVdLoad(static_cast<DllLink*>(link), nullptr); }
int32_t unloadEntry(void*, void* link, void*) { return ClipVdUnload(static_cast<DllLink*>(link)); }

// Entries are found by position, so their order is fixed, and their number must match the
// ProcCount set in ClipVdLoad.
DllProc gProcedures[8] = {loadEntry,  unloadEntry, VdClipOpen,           VdClipClose,
                          VdClipInfo, VdClipPoll,  VdClipQueryInformation, VdClipSetInformation};

}  // namespace

// Recursive because VdClipDataArrival holds it while handlers call into the bridge, and the
// BaseClip functions take it again if reached on that thread.
std::recursive_mutex& ClipLock() {
  static std::recursive_mutex mu;
  return mu;
}

int32_t ClipVdLoad(DllLink* link, void*) {
  if (!link) return CLIENT_ERROR_NULL_MEM_POINTER;
  link->ProcCount = 8;
  link->pProcedures = gProcedures;
  link->pData = &D().record;
  return 0;
}

int32_t ClipVdUnload(DllLink* link) {
  if (link) {
    link->ProcCount = 0;
    link->pProcedures = nullptr;
    link->pData = nullptr;
  }
  return 0;
}

int32_t VdClipDataArrival(void*, void*, const uint8_t* data, uint16_t length) {
  ClipDriver& d = D();
  std::lock_guard<std::recursive_mutex> lk(ClipLock());
  if (d.inArrival) {
    RXP_TRACE(kTraceClip, kTraceError, "VDCLIP: RxpDataArrival - ignoring duplicate request");
    return 0;
  }
  // Null data becomes an empty packet, which dispatch refuses for want of a header.
  if (!data) length = 0;
  d.inArrival = true;
  if (!d.rx.inProgress) {
    traceHead("received", data, length);
    dispatch(data, length, false);
  } else {
    RXP_TRACE(kTraceClip, 1, "VDCLIP: received a piece of %u bytes", unsigned(length));
    uint32_t n = length;
    // Bytes beyond the expected end are dropped, not kept as the start of another packet.
    if (n > d.rx.missing) {
      RXP_TRACE(kTraceClip, kTraceError, "InitQueue: Error Length(%d) > Left(%ld)", int(n), long(d.rx.missing));
      n = d.rx.missing;
    }
    if (!d.rx.flushing) d.rx.buffer.insert(d.rx.buffer.end(), data, data + n);
    // For a 5000-byte packet with a first piece of 1460, missing starts at 3540 and is 620 after
    // two more such pieces.
    d.rx.missing -= n;
    if (d.rx.missing > 0) {
      RXP_TRACE(kTraceClip, 1, "InitQueue: Waiting for rest of packet (%ld bytes)", long(d.rx.missing));
    } else if (d.rx.flushing) {
      RXP_TRACE(kTraceClip, 1, "Flushing clip packet, size is %ld", long(n));
      d.rx = {};
    } else {
      std::vector<uint8_t> packet = std::move(d.rx.buffer);
      // Reset before dispatch, so the driver is already idle while the handlers run.
      d.rx = {};
      dispatch(packet.data(), uint32_t(packet.size()), true);
      // The larger of the two buffers is kept, and one above kSpareBuffer is freed. Clearing
      // leaves the capacity, which is what startReassembly looks at.
      if (packet.capacity() <= kSpareBuffer && packet.capacity() > d.spare.capacity()) {
        packet.clear();
        d.spare.swap(packet);
      }
    }
  }
  d.inArrival = false;
  return 0;
}

// Phase 0 starts an empty place packet, discarding one left open; phase 1 queues it.
// BaseClipNewFormatData adds the entries in between.
int BaseClipNewFormats(int phase) {
  ClipDriver& d = D();
  std::lock_guard<std::recursive_mutex> lk(ClipLock());
  if (phase == 0) {
    d.place.clear();
    d.place.reserve(kClipMaxPacket);
    put16(d.place, YVCLIP_PLACE);
    put16(d.place, 0);
    d.placeOpen = true;
    return 1;
  }
  if (phase != 1) return 0;
  // Closing when nothing is open counts as success and sends nothing.
  if (!d.placeOpen) return 1;
  // A list ends with a zero format, the two bytes packetSize adds; a single entry has none.
  if (le16(d.place.data() + 2) & CLIP_FORMAT_LIST) put16(d.place, 0);
  if (!addSendPacket(d.place)) RXP_TRACE(kTraceClip, kTraceError, "BaseClipNewFormats: addSendPacket failed");
  d.placeOpen = false;
  d.place.clear();
  return 1;
}

namespace {

// Keeps each 6-byte entry head, with its true length, and drops the data: a packet with one
// 100-byte entry shrinks from 110 bytes to 10. Run it only while the entries still carry data,
// since it steps over length bytes after each head.
void makeNotifyOnly(std::vector<uint8_t>& place) {
  uint16_t flags = le16(place.data() + 2);
  std::vector<uint8_t> out(place.begin(), place.begin() + 4);
  size_t at = 4;
  while (at + 6 <= place.size()) {
    uint32_t length = le32(place.data() + at + 2);
    RXP_TRACE(kTraceClip, 1, "MakeNotifyOnly: Converting 0x%04X (%d) losing(%ld)", unsigned(le16(place.data() + at)),
              int(length), long(length));
    out.insert(out.end(), place.begin() + long(at), place.begin() + long(at) + 6);
    at += 6 + length;
  }
  base::storeLe16(out.data() + 2, uint16_t(flags | CLIP_NOTIFY_ONLY));
  place = std::move(out);
}

}  // namespace

// Serves two cases: with a place packet open the format becomes an entry of it, otherwise the data
// is sent as the answer to a render request.
int BaseClipNewFormatData(uint32_t format, const uint8_t* data, uint32_t length) {
  ClipDriver& d = D();
  std::lock_guard<std::recursive_mutex> lk(ClipLock());
  if (!d.placeOpen) {
    // Without data there is nothing to reply with, so nothing is queued.
    if (!data) return 1;
    std::vector<uint8_t> reply;
    try {
      // The 10 bytes are function, flags, format and length. Reserving it all here lets a lack of
      // memory be caught before anything is built.
      reply.reserve(size_t(length) + 10);
    } catch (const std::bad_alloc&) {
      RXP_TRACE(kTraceClip, kTraceError, "BaseClipNewFormatData: addSendPacket failed");
      HostClipAbortRequests();
      return 0;
    }
    put16(reply, YVCLIP_RENDER_REPLY);
    put16(reply, 0);
    put16(reply, uint16_t(format));
    put32(reply, length);
    reply.insert(reply.end(), data, data + length);
    if (!addSendPacket(std::move(reply))) {
      RXP_TRACE(kTraceClip, kTraceError, "BaseClipNewFormatData: addSendPacket failed");
      HostClipAbortRequests();
      return 0;
    }
    return 1;
  }
  RXP_TRACE(kTraceClip, 1, "PLACE type %#x, len %d", unsigned(format), int(length));
  std::vector<uint8_t>& p = d.place;
  uint16_t flags = le16(p.data() + 2);
  // More than the 4-byte header means an entry is already there, so this one makes the packet a
  // list. The flags are stored at once because makeNotifyOnly reads them back from the packet.
  if (p.size() > 4) flags |= CLIP_FORMAT_LIST;
  base::storeLe16(p.data() + 2, flags);
  // The 8 is the 6-byte entry head plus the 2-byte list end added later. A 100-byte format in an
  // empty packet counts as 4 + 100 + 8 = 112.
  if (data && !(flags & CLIP_NOTIFY_ONLY) && uint64_t(p.size()) + length + 8 <= kClipMaxPacket) {
    put16(p, uint16_t(format));
    put32(p, length);
    p.insert(p.end(), data, data + length);
    return 1;
  }
  // One entry without data, or one that does not fit, turns the whole packet into notifications,
  // since the flag covers all entries. Later formats are then added as heads only.
  if (!(flags & CLIP_NOTIFY_ONLY)) makeNotifyOnly(p);
  put16(p, uint16_t(format));
  put32(p, length);
  return 1;
}

// Just a header with the failed flag and no entry.
int BaseClipRenderFailed() {
  std::lock_guard<std::recursive_mutex> lk(ClipLock());
  std::vector<uint8_t> p;
  put16(p, YVCLIP_RENDER_REPLY);
  put16(p, CLIP_RENDER_FAILED);
  addSendPacket(std::move(p));
  return 1;
}

int BaseClipRenderRequest(uint32_t format) {
  std::lock_guard<std::recursive_mutex> lk(ClipLock());
  queueRenderRequest(format);
  return 1;
}

// All values are copied under one lock, so they belong to the same moment.
ClipDriverView Clip_driverView() {
  std::lock_guard<std::recursive_mutex> lk(ClipLock());
  ClipDriver& d = D();
  ClipDriverView v;
  v.initialised = d.initialised;
  v.reassembling = d.rx.inProgress;
  v.flushing = d.rx.flushing;
  v.missing = d.rx.missing;
  v.queued = d.queue.size();
  v.channel = d.channel;
  v.packetCap = d.packetCap;
  return v;
}

// Returns copies that stay valid after the lock is released; a partly sent packet appears in full.
std::vector<std::vector<uint8_t>> Clip_queuedPackets() {
  std::lock_guard<std::recursive_mutex> lk(ClipLock());
  std::vector<std::vector<uint8_t>> out;
  for (const auto& n : D().queue) out.push_back(n.bytes);
  return out;
}

// Clears the same session state as VdClipOpen but keeps the channel, the output calls and the
// packet cap.
void Clip_resetDriver() {
  std::lock_guard<std::recursive_mutex> lk(ClipLock());
  ClipDriver& d = D();
  d.queue.clear();
  d.rx = {};
  d.spare = {};
  d.placeOpen = false;
  d.place.clear();
  d.initialised = false;
  d.inArrival = false;
}

// Has the same floor as VdClipOpen and takes effect from the next reassembly; one already running
// is not measured again.
void Clip_setPacketCap(uint32_t cap) {
  std::lock_guard<std::recursive_mutex> lk(ClipLock());
  D().packetCap = std::max(cap, kClipMaxPacket);
}

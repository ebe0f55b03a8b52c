/*
 * Decodes and encodes ASN.1 by walking flat template tables, where an entry gives a tag, flags,
 * optional handlers and the index of a caller's slot. Decoding reads a header, matches it against
 * the entry, descends if something inside is wanted, then fills the slot. Encoding works from the
 * inside out: finished pieces gather in a frame, and closing the frame writes the header once the
 * length is known. Decoded items point into the input buffer, which must therefore outlive them.
 */
#include "crypto/toolkit/asn1.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/toolkit/memory.h"

namespace {

// Only its address matters. When decoding, a slot holding this address makes the entry count as
// absent, unlike a null slot, which still matches the element but stores nothing.
char gSkipMarker;

struct Header {
  CkAsnElement el;
  bool indefinite;
};

uint8_t identifierOf(const CkAsnEntry& e) { return static_cast<uint8_t>(e.kind & 0xFF); }
// The low eight bits of a kind are the identifier byte. Entries with bit 0x100 are not ordinary
// tags, so tests on identifier bits must rule them out first.
bool isSpecial(const CkAsnEntry& e) { return (e.kind & 0x100) != 0; }
bool isEnd(const CkAsnEntry& e) { return (e.kind & 0x1FF) == kCkAsnEnd; }
bool isAny(const CkAsnEntry& e) { return (e.kind & 0x1FF) == kCkAsnAny; }
bool isOptional(const CkAsnEntry& e) { return (e.kind & kCkAsnOptional) != 0; }
bool isConstructed(const CkAsnEntry& e) { return !isSpecial(e) && (e.kind & 0x20) != 0; }
// A list entry is followed by its components and a closing end entry. An OF entry or an explicit
// tag is followed by exactly one unit and has no end entry, which is why OF is excluded here.
bool isListEntry(const CkAsnEntry& e) {
  if (isSpecial(e) || (e.kind & kCkAsnOf)) return false;
  uint8_t id = identifierOf(e);
  return id == 0x30 || id == 0x31 || (e.kind & kCkAsnOwnList);
}
// A list under another tag cannot be recognised as a set by its identifier, so it needs both
// flags.
bool isSortedList(const CkAsnEntry& e) {
  return identifierOf(e) == 0x31 || (e.kind & (kCkAsnOwnList | kCkAsnSetList)) == (kCkAsnOwnList | kCkAsnSetList);
}

// Index just past the unit that starts at entry i.
size_t unitEnd(const CkAsnEntry* t, size_t i) {
  if (isListEntry(t[i])) {
    size_t j = i + 1;
    while (!isEnd(t[j])) j = unitEnd(t, j);
    return j + 1;
  }
  if (isConstructed(t[i])) return unitEnd(t, i + 1);  // OF entry or explicit tag
  return i + 1;
}

void* slotOf(const CkAsnEntry& e, void* const* values) {
  return e.valueIndex >= 0 ? values[e.valueIndex] : nullptr;
}

// Looks through a whole nested range, so a container without a slot of its own is still opened
// when something deeper has one.
bool wantsAny(const CkAsnEntry* t, size_t from, size_t to, void* const* values) {
  for (size_t j = from; j < to; ++j)
    if (!isEnd(t[j]) && slotOf(t[j], values) != nullptr) return true;
  return false;
}

// Parses tag and length and checks that the whole element fits in avail. Only the first identifier
// byte is kept, even for multi-byte tags.
int readHeader(const uint8_t* p, size_t avail, int depth, Header* h) {
  if (avail == 0) return kCkAsnTruncated;
  size_t pos = 1;
  if ((p[0] & 0x1F) == 0x1F) {
    while (pos < avail && (p[pos] & 0x80)) ++pos;
    ++pos;
  }
  // Also catches a multi-byte tag that runs off the end of the input.
  if (pos >= avail) return kCkAsnTruncated;
  uint8_t lb = p[pos++];
  uint64_t length = 0;
  uint64_t total = 0;
  bool indefinite = false;
  if (lb < 0x80) {
    length = lb;
  } else if (lb == 0x80) {
    // An indefinite length is legal only for constructed elements, whose contents can be stepped
    // through to find the end.
    if (!(p[0] & 0x20)) return kCkAsnBadContent;
    if (depth >= kCkAsnMaxNesting) return kCkAsnBadContent;
    indefinite = true;
    // Steps over whole inner elements until 00 00 appears where a header would start. For 30 80 05
    // 00 00 00 the inner 05 00 takes q from 2 to 4, the marker is found there, and the result is
    // content length 2 and total 6. Zeros inside an inner element are never mistaken for the
    // marker.
    size_t q = pos;
    for (;;) {
      if (q + 2 <= avail && p[q] == 0 && p[q + 1] == 0) break;
      Header inner;
      if (int rc = readHeader(p + q, avail - q, depth + 1, &inner)) return rc;
      q += inner.el.elementLength;
    }
    length = q - pos;
    total = q + 2;
  } else if (lb <= 0x84) {
    // At most four length bytes are accepted: 82 01 00 gives n = 2 and length 256.
    size_t n = lb - 0x80u;
    if (pos + n > avail) return kCkAsnTruncated;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | p[pos++];
  } else {
    return kCkAsnBadContent;
  }
  if (!indefinite) total = pos + length;
  if (total > avail) return kCkAsnTruncated;
  h->el.identifier = p[0];
  h->el.afterIdentifier = p + 1;
  h->el.content = p + pos;
  h->el.contentLength = static_cast<uint32_t>(length);
  h->el.element = p;
  h->el.elementLength = static_cast<uint32_t>(total);
  h->indefinite = indefinite;
  return 0;
}

// Without a handler the slot is a CkItem that receives the complete element, header included;
// CkAsnDecodeRaw stores the content alone.
int storeOrDecode(const CkAsnEntry& e, const CkAsnElement& el, void* slot) {
  if (slot == nullptr || slot == CkAsnSkipMarker()) return 0;
  if (e.decode != nullptr) return e.decode(&el, slot);
  auto* item = static_cast<CkItem*>(slot);
  item->data = el.element;
  item->length = el.elementLength;
  return 0;
}

struct Decoder {
  const CkAsnEntry* t;
  void* context;
  void* const* values;
};

int decodeEntry(const Decoder& d, size_t i, const uint8_t* in, size_t avail, size_t* consumed, int depth);

// Components i+1 .. of a list, from [p, end); *used receives what they took.
int decodeList(const Decoder& d, size_t i, const uint8_t* p, size_t length, bool indefinite, size_t* used,
               int depth) {
  size_t pos = 0;
  size_t j = i + 1;
  for (; !isEnd(d.t[j]); j = unitEnd(d.t, j)) {
    // A definite list ends with its bytes, an indefinite one at its 00 00 marker. Stopping here
    // leaves j at the first component that got no input.
    if (indefinite ? (pos + 2 <= length && p[pos] == 0 && p[pos + 1] == 0) : pos >= length) break;
    size_t c = 0;
    if (int rc = decodeEntry(d, j, p + pos, length - pos, &c, depth)) return rc;
    pos += c;
  }
  // Components left over must be optional or marked as skipped, or the list is incomplete.
  for (; !isEnd(d.t[j]); j = unitEnd(d.t, j))
    if (!isOptional(d.t[j]) && slotOf(d.t[j], d.values) != CkAsnSkipMarker()) return kCkAsnMissing;
  *used = pos;
  return 0;
}

// Matches one entry against the element at in. Success with *consumed at 0 means the entry was
// absent, and the caller tries the next entry on the same bytes. Slots filled before an error keep
// their values, so results count only when 0 is returned.
int decodeEntry(const Decoder& d, size_t i, const uint8_t* in, size_t avail, size_t* consumed, int depth) {
  const CkAsnEntry& e = d.t[i];
  void* slot = slotOf(e, d.values);
  *consumed = 0;
  if (slot == CkAsnSkipMarker()) return 0;
  if (depth >= kCkAsnMaxNesting) return kCkAsnBadContent;
  Header h;
  if (int rc = readHeader(in, avail, depth, &h)) return rc;
  h.el.context = d.context;
  // Accepts one element whatever its tag, so an optional entry of this kind is absent only when
  // the input has run out.
  if (isAny(e)) {
    if (int rc = storeOrDecode(e, h.el, slot)) return rc;
    *consumed = h.el.elementLength;
    return 0;
  }
  if (h.el.identifier != identifierOf(e)) {
    // A segmented string may also arrive in one piece. For an entry 0x24 OF 0x04, an element
    // tagged 0x04 is passed straight to the inner entry, as if it were the only segment.
    if ((e.kind & kCkAsnSegmented) && (e.kind & kCkAsnOf) && h.el.identifier == (identifierOf(e) & ~0x20))
      return decodeEntry(d, i + 1, in, avail, consumed, depth + 1);
    if (isOptional(e)) return 0;
    return kCkAsnUnexpectedTag;
  }
  // The content region: for an indefinite length it stops before 00 00.
  size_t contentLength = h.indefinite ? h.el.elementLength - (h.el.content - in) - 2 : h.el.contentLength;
  // Contents that nobody asked for are not parsed, so mistakes inside them go unreported.
  if (isConstructed(e) && wantsAny(d.t, i + 1, unitEnd(d.t, i), d.values)) {
    size_t used = 0;
    if (isListEntry(e)) {
      // The two marker bytes are added back so that decodeList can see where an indefinite list
      // ends; they are not counted in used.
      if (int rc = decodeList(d, i, h.el.content, contentLength + (h.indefinite ? 2 : 0), h.indefinite, &used,
                              depth + 1))
        return rc;
    } else if (e.kind & kCkAsnOf) {
      // Every repetition is given the same slot, so an inner handler that must keep them all has
      // to accumulate; a plain CkItem ends up with the last one.
      while (used < contentLength) {
        size_t c = 0;
        if (int rc = decodeEntry(d, i + 1, h.el.content + used, contentLength - used, &c, depth + 1)) return rc;
        if (c == 0) return kCkAsnUnexpectedTag;  // an absent repetition would loop forever
        used += c;
      }
    } else {  // explicit tag
      if (int rc = decodeEntry(d, i + 1, h.el.content, contentLength, &used, depth + 1)) return rc;
    }
    // Bytes that no entry claimed are an error, so unknown trailing components are rejected.
    if (used != contentLength) return kCkAsnLengthMismatch;
  }
  // A container's own slot is filled last, after its contents have decoded without error.
  if (int rc = storeOrDecode(e, h.el, slot)) return rc;
  *consumed = h.el.elementLength;
  return 0;
}

// Byte buffer of the encoder; CkFree wipes what it held.
struct Buf {
  uint8_t* p = nullptr;
  size_t n = 0;
  size_t cap = 0;
  ~Buf() { CkFree(p); }
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  // The source is emptied so that its destructor does not free the memory that moved.
  Buf(Buf&& o) noexcept : p(o.p), n(o.n), cap(o.cap) { o.p = nullptr, o.n = o.cap = 0; }
  Buf& operator=(Buf&& o) noexcept {
    if (this != &o) {
      CkFree(p);
      p = o.p, n = o.n, cap = o.cap;
      o.p = nullptr, o.n = o.cap = 0;
    }
    return *this;
  }
  bool append(const uint8_t* bytes, size_t len) {
    // Returning early lets callers pass a null pointer with length 0, as CkAsnEncodeNull does.
    if (len == 0) return true;
    if (n + len > cap) {
      // Doubling keeps repeated appends cheap; the first append of 2 bytes reserves 66.
      size_t want = std::max(cap * 2, n + len + 64);
      void* fresh = CkRealloc(p, want);
      if (fresh == nullptr) {
        p = nullptr;
        n = cap = 0;
        return false;
      }
      p = static_cast<uint8_t*>(fresh);
      cap = want;
    }
    std::memcpy(p + n, bytes, len);
    n += len;
    return true;
  }
};

int headerTo(Buf* out, uint8_t id, uint64_t length, bool indefinite) {
  // Room for the identifier, a count byte and four length bytes.
  uint8_t h[6];
  size_t k = 0;
  h[k++] = id;
  if (indefinite) {
    h[k++] = 0x80;
  } else if (length < 0x80) {
    h[k++] = static_cast<uint8_t>(length);
  } else if (length > 0xFFFFFFFFu) {
    return kCkAsnOverflow;
  } else {
    // Uses the fewest length bytes that fit: 300 is 0x012C, so n is 2 and the bytes are 82 01 2C.
    int n = length < 0x100 ? 1 : length < 0x10000 ? 2 : length < 0x1000000 ? 3 : 4;
    h[k++] = static_cast<uint8_t>(0x80 + n);
    for (int i = n - 1; i >= 0; --i) h[k++] = static_cast<uint8_t>(length >> (8 * i));
  }
  return out->append(h, k) ? 0 : kCkAsnNoMemory;
}

}  // namespace

// A stack of constructed elements still being built. Finished pieces go to the top frame, so the
// stack must not be empty when a handler adds one; encodeAll guarantees this with a root frame.
struct CkAsnEncoder {
  struct Frame {
    uint8_t id;
    bool sorted;
    bool indefinite;
    std::vector<Buf> parts;  // finished components
  };
  std::vector<Frame> stack;

  int addFinished(Buf&& b) {
    stack.back().parts.push_back(std::move(b));
    return 0;
  }
};

void* CkAsnSkipMarker() { return &gSkipMarker; }

// The way encode handlers deliver output. Flags above the low byte of itemKind are dropped, so a
// handler can pass on the kind it was given.
int CkAsnAddPrimitive(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t* content, size_t length) {
  Buf b;
  if (int rc = headerTo(&b, static_cast<uint8_t>(itemKind & 0xFF), length, false)) return rc;
  if (!b.append(content, length)) return kCkAsnNoMemory;
  return encoder->addFinished(std::move(b));
}

namespace {

int closeFrame(CkAsnEncoder* enc) {
  // The frame leaves the stack first, so the finished element is added to its parent.
  CkAsnEncoder::Frame f = std::move(enc->stack.back());
  enc->stack.pop_back();
  if (f.sorted) {
    // Sets are ordered by encoded bytes, and where one encoding is a prefix of another the shorter
    // goes first: 02 01 05 comes before 04 00. The n == 0 case avoids calling memcmp on the null
    // pointer of an empty piece.
    std::sort(f.parts.begin(), f.parts.end(), [](const Buf& a, const Buf& b) {
      size_t n = std::min(a.n, b.n);
      int c = n == 0 ? 0 : std::memcmp(a.p, b.p, n);
      return c != 0 ? c < 0 : a.n < b.n;
    });
  }
  uint64_t length = 0;
  for (const Buf& part : f.parts) length += part.n;
  Buf b;
  if (int rc = headerTo(&b, f.id, length, f.indefinite)) return rc;
  for (const Buf& part : f.parts)
    if (!b.append(part.p, part.n)) return kCkAsnNoMemory;
  static const uint8_t kEoc[2] = {0, 0};
  if (f.indefinite && !b.append(kEoc, 2)) return kCkAsnNoMemory;
  return enc->addFinished(std::move(b));
}

int encodeOf(CkAsnEncoder* enc, const CkAsnEntry* t, size_t i, void** values);

// The order of these cases matters. A repeated entry without a handler reads its slot as a
// CkAsnOfList, a handler interprets the slot itself, and any other slot is a ready-made element.
// Only a constructed entry with no slot is built from the entries that follow it.
int encodeUnit(CkAsnEncoder* enc, const CkAsnEntry* t, size_t i, void** values) {
  const CkAsnEntry& e = t[i];
  void* slot = slotOf(e, values);
  if ((e.kind & kCkAsnOf) && isConstructed(e) && e.encode == nullptr) {
    if (slot == nullptr) return isOptional(e) ? 0 : kCkAsnAbsentValue;
    return encodeOf(enc, t, i, values);
  }
  if (e.encode != nullptr) {
    if (slot == nullptr) return isOptional(e) ? 0 : kCkAsnAbsentValue;
    if ((identifierOf(e) & 0x1F) == 0x1F) return kCkAsnCannotEncode;  // no template uses high tag numbers
    return e.encode(enc, e.kind, nullptr, slot);
  }
  // This applies to containers too: if one has a slot, its component entries are not visited.
  if (slot != nullptr) {  // pre-encoded element, copied verbatim
    const auto* item = static_cast<const CkItem*>(slot);
    Buf b;
    if (!b.append(item->data, item->length)) return kCkAsnNoMemory;
    return enc->addFinished(std::move(b));
  }
  if (!isConstructed(e)) return isOptional(e) ? 0 : kCkAsnAbsentValue;
  // Segmented entries are written with an indefinite length, which closeFrame ends with 00 00.
  enc->stack.push_back({identifierOf(e), isListEntry(e) && isSortedList(e), (e.kind & kCkAsnSegmented) != 0, {}});
  if (isListEntry(e)) {
    for (size_t j = i + 1; !isEnd(t[j]); j = unitEnd(t, j))
      if (int rc = encodeUnit(enc, t, j, values)) return rc;
  } else {
    if (int rc = encodeUnit(enc, t, i + 1, values)) return rc;
  }
  return closeFrame(enc);
}

// The OF entry's own slot holds the list; each repetition is encoded with the
// inner entry's slot pointing at one element.
int encodeOf(CkAsnEncoder* enc, const CkAsnEntry* t, size_t i, void** values) {
  const auto* list = static_cast<const CkAsnOfList*>(slotOf(t[i], values));
  const CkAsnEntry& inner = t[i + 1];
  // Without a slot index there is nowhere to place the current element for the inner entry.
  if (inner.valueIndex < 0) return kCkAsnCannotEncode;
  bool sorted = identifierOf(t[i]) == 0x31;
  enc->stack.push_back({identifierOf(t[i]), sorted, (t[i].kind & kCkAsnSegmented) != 0, {}});
  void* saved = values[inner.valueIndex];
  int rc = 0;
  for (size_t k = 0; rc == 0 && k < list->count; ++k) {
    // For a list of three, the inner slot points to slots[0], slots[1] and slots[2] in turn.
    values[inner.valueIndex] = list->slots[k];
    rc = encodeUnit(enc, t, i + 1, values);
  }
  // Restored before the error check, so the caller's table is intact after a failure as well.
  values[inner.valueIndex] = saved;
  return rc ? rc : closeFrame(enc);
}

int encodeAll(const CkAsnEntry* tmpl, void* const* values, Buf* out) {
  CkAsnEncoder enc;
  // The root frame only collects the top-level element; it is never closed, so no header is
  // written for it.
  enc.stack.push_back({0, false, false, {}});
  // OF entries swap their inner slot while they run, so the table is used
  // as mutable for the duration of the call and restored afterwards.
  auto** mutableValues = const_cast<void**>(values);
  int rc = encodeUnit(&enc, tmpl, 0, mutableValues);
  if (rc) return rc;
  for (const Buf& part : enc.stack.back().parts)
    if (!out->append(part.p, part.n)) return kCkAsnNoMemory;
  return 0;
}

}  // namespace

int CkAsnDecode(const CkAsnEntry* tmpl, void* context, const uint8_t* input, size_t inputLength, void* const* values,
                size_t* consumed) {
  Decoder d{tmpl, context, values};
  size_t c = 0;
  int rc = decodeEntry(d, 0, input, inputLength, &c, 0);
  // Reported on failure too, as 0. Bytes after the top-level element are not an error, so a caller
  // that expects none must compare this with inputLength.
  if (consumed != nullptr) *consumed = c;
  return rc;
}

int CkAsnEncodeTo(const CkAsnEntry* tmpl, void* const* values, const CkAsnSink* sink) {
  Buf out;
  if (int rc = encodeAll(tmpl, values, &out)) return rc;
  // The sink is called once, with the complete encoding, and its result becomes the return value.
  // The buffer is freed on return, so the sink must copy what it wants to keep.
  return sink->write(sink->context, out.p, out.n);
}

int CkAsnEncodeNew(const CkAsnEntry* tmpl, void* const* values, CkAsnOutput* output) {
  Buf out;
  if (int rc = encodeAll(tmpl, values, &out)) return rc;
  // Checked before allocating because the length is handed back in 32 bits. On success the caller
  // owns the CkMalloc buffer.
  if (out.n > 0xFFFFFFFFu) return kCkAsnOverflow;
  output->buffer = static_cast<uint8_t*>(CkMalloc(out.n));
  if (output->buffer == nullptr) return kCkAsnNoMemory;
  CkMemcpy(output->buffer, out.p, out.n);
  output->length = static_cast<uint32_t>(out.n);
  return 0;
}

// Different failures share a number, so the mapping cannot be reversed. Codes not listed come back
// unchanged, which keeps 0 as success.
int CkAsnToToolkitCode(int code) {
  switch (code) {
    case kCkAsnTruncated: return 525;
    case kCkAsnBadContent: return 524;
    case kCkAsnOverflow: return 536;
    case kCkAsnNoMemory: return 518;
    case kCkAsnCannotEncode: return 520;
    case kCkAsnMissing: return 524;
    case kCkAsnLengthMismatch: return 524;
    case kCkAsnUnexpectedTag: return 524;
    case kCkAsnSegmentedInput: return 524;
    case kCkAsnAbsentValue: return 520;
    case kCkScratchNoMemory: return 518;
    default: return code;
  }
}

// ---- handlers ----

int CkAsnDecodeRaw(const CkAsnElement* element, void* slot) {
  auto* item = static_cast<CkItem*>(slot);
  item->data = element->content;
  item->length = element->contentLength;
  return 0;
}

int CkAsnEncodeRaw(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t*, void* slot) {
  const auto* item = static_cast<const CkItem*>(slot);
  return CkAsnToToolkitCode(CkAsnAddPrimitive(encoder, itemKind, item->data, item->length));
}

int CkAsnDecodeUnsigned(const CkAsnElement* element, void* slot) {
  // An INTEGER needs at least one byte, and a set top bit in the first byte means a negative
  // number.
  if (element->contentLength == 0 || element->content[0] >= 0x80) return CkAsnToToolkitCode(kCkAsnBadContent);
  const uint8_t* p = element->content;
  uint32_t n = element->contentLength;
  // Drops sign padding: content 00 80 becomes the single byte 80, and the value zero becomes an
  // item of length 0.
  while (n > 0 && *p == 0) {
    ++p;
    --n;
  }
  auto* item = static_cast<CkItem*>(slot);
  item->data = p;
  item->length = n;
  return 0;
}

namespace {

// Reverses the stripping done on decoding. An empty or all-zero number becomes one 00 byte, and a
// leading byte of 0x80 or more gets a 00 in front so that it does not read as negative: 80 is
// written as 00 80.
int encodeUnsignedBytes(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t* p, size_t n) {
  while (n > 0 && *p == 0) {
    ++p;
    --n;
  }
  if (n == 0) {
    static const uint8_t kZero = 0;
    return CkAsnAddPrimitive(encoder, itemKind, &kZero, 1);
  }
  if (p[0] < 0x80) return CkAsnAddPrimitive(encoder, itemKind, p, n);
  Buf b;
  static const uint8_t kZero = 0;
  if (!b.append(&kZero, 1) || !b.append(p, n)) return kCkAsnNoMemory;
  return CkAsnAddPrimitive(encoder, itemKind, b.p, b.n);
}

}  // namespace

int CkAsnEncodeUnsigned(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t*, void* slot) {
  const auto* item = static_cast<const CkItem*>(slot);
  return CkAsnToToolkitCode(encodeUnsignedBytes(encoder, itemKind, item->data, item->length));
}

int CkAsnDecodeUint16(const CkAsnElement* element, void* slot) {
  CkItem v;
  if (int rc = CkAsnDecodeUnsigned(element, &v)) return rc;
  // The limit applies after padding is removed, so content 00 FF FF is accepted as 65535.
  if (v.length > 2) return CkAsnToToolkitCode(kCkAsnBadContent);
  auto* out = static_cast<CkAsnUint16*>(slot);
  out->value = 0;
  for (uint32_t i = 0; i < v.length; ++i) out->value = static_cast<uint16_t>(out->value << 8 | v.data[i]);
  // Set only on success and never cleared here, so callers must zero it beforehand to detect a
  // missing optional value.
  out->present = 1;
  return 0;
}

int CkAsnEncodeUint16(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t*, void* slot) {
  const auto* in = static_cast<const CkAsnUint16*>(slot);
  // Big-endian, with surplus zeros removed later: 5 starts as 00 05 and is written as 05.
  uint8_t b[2] = {static_cast<uint8_t>(in->value >> 8), static_cast<uint8_t>(in->value)};
  return CkAsnToToolkitCode(encodeUnsignedBytes(encoder, itemKind, b, 2));
}

int CkAsnDecodeBoolean(const CkAsnElement* element, void* slot) {
  // Any nonzero byte is read as true, while CkAsnEncodeBoolean writes only FF, the form DER
  // requires.
  if (element->contentLength != 1) return CkAsnToToolkitCode(kCkAsnBadContent);
  *static_cast<uint32_t*>(slot) = element->content[0] != 0 ? 1 : 0;
  return 0;
}

int CkAsnEncodeBoolean(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t*, void* slot) {
  uint8_t v = *static_cast<const uint32_t*>(slot) ? 0xFF : 0x00;
  return CkAsnToToolkitCode(CkAsnAddPrimitive(encoder, itemKind, &v, 1));
}

// A NULL carries no data, so the slot just records that it was there.
int CkAsnDecodeNull(const CkAsnElement* element, void* slot) {
  if (element->contentLength != 0) return CkAsnToToolkitCode(kCkAsnBadContent);
  *static_cast<uint32_t*>(slot) = 1;
  return 0;
}

// The slot is not read; being non-null is what makes encodeUnit call this.
int CkAsnEncodeNull(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t*, void*) {
  return CkAsnToToolkitCode(CkAsnAddPrimitive(encoder, itemKind, nullptr, 0));
}

// values[0] is the OID content without its header, a CkItem. values[1] is the complete parameters
// element, which has no handlers and is therefore stored and written back verbatim.
const CkAsnEntry CkAsnAlgorithmIdentifierTemplate[] = {
    {0x30, nullptr, nullptr, -1, "AlgorithmIdentifier"},
    {0x06, CkAsnDecodeRaw, CkAsnEncodeRaw, 0, "algorithm"},
    {kCkAsnAny | kCkAsnOptional, nullptr, nullptr, 1, "parameters"},
    {kCkAsnEnd, nullptr, nullptr, -1, nullptr},
};

// values[0] and values[1] are CkItem magnitudes without sign padding, and values[2] is a
// CkAsnUint16. A null values[2] leaves the optional length out when encoding.
const CkAsnEntry CkAsnDhParameterTemplate[] = {
    {0x30, nullptr, nullptr, -1, "DHParameter"},
    {0x02, CkAsnDecodeUnsigned, CkAsnEncodeUnsigned, 0, "prime"},
    {0x02, CkAsnDecodeUnsigned, CkAsnEncodeUnsigned, 1, "base"},
    {0x02 | kCkAsnOptional, CkAsnDecodeUint16, CkAsnEncodeUint16, 2, "privateValueLength"},
    {kCkAsnEnd, nullptr, nullptr, -1, nullptr},
};

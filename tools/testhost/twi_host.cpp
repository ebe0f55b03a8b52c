// Host packets of the seamless-window channel for the test host.

#include "twi_host.h"

#include <algorithm>
#include <chrono>

#include "base/bytes.h"

namespace testhost::twi {

namespace {

void le16(Bytes& b, uint16_t v) { base::ByteWriter(b).le16(v); }
void le32(Bytes& b, uint32_t v) { base::ByteWriter(b).le32(v); }
void put32(Bytes& b, size_t at, uint32_t v) { base::storeLe32(b.data() + at, v); }
void rect(Bytes& b, const int32_t* r) {
  for (int i = 0; i < 4; ++i) le32(b, uint32_t(r[i]));
}
void text(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

// A BMP with a 40-byte info header; false otherwise.
bool bmpParts(const Bytes& bmp, Bytes* header, Bytes* bits) {
  // The 54 bytes are the 14-byte file header and the 40-byte info header. The size test comes
  // first because the loads after it read inside those bytes.
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M' || base::loadLe32(bmp.data() + 14) != 40) return false;
  uint32_t bitsAt = base::loadLe32(bmp.data() + 10);
  // An offset equal to the file size passes and gives empty pixel data.
  if (bitsAt > bmp.size()) return false;
  header->assign(bmp.begin() + 14, bmp.begin() + 54);
  bits->assign(bmp.begin() + bitsAt, bmp.end());
  return true;
}

}  // namespace

Bytes record(uint8_t type, const Bytes& payload) {
  Bytes b{type};
  // The length field has 16 bits, so a payload has to stay below 65536 bytes for parseRecords to
  // find the next record.
  le16(b, uint16_t(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Records are appended to what out already holds, and those found before a cut-short one stay
// there when the result is false. Empty data is valid and adds nothing.
bool parseRecords(const Bytes& data, std::vector<Record>* out) {
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 3) return false;
    uint16_t n = base::loadLe16(data.data() + at + 1);
    // The length is compared with the bytes left after the 3-byte header. For 01 02 00 AA BB, 5 -
    // 0 - 3 = 2 covers the length of 2, and the next record would begin at 5, the end.
    if (data.size() - at - 3 < n) return false;
    out->push_back({data[at], Bytes(data.begin() + at + 3, data.begin() + at + 3 + n)});
    at += 3 + n;
  }
  return true;
}

Bytes startPacket(uint8_t hostType, uint8_t agentVersion, uint8_t twiVersion, uint16_t xRes, uint16_t yRes,
                  uint32_t agentFlags) {
  // Bytes not set below stay zero. The flags take offsets 13 to 16 and so end the 17-byte packet.
  Bytes b(17, 0);
  b[0] = hostType;
  b[3] = agentVersion;
  b[4] = twiVersion;
  base::storeLe16(b.data() + 8, xRes);
  base::storeLe16(b.data() + 10, yRes);
  put32(b, 13, agentFlags);
  return b;
}

Bytes windowV1(const Window& w) {
  Bytes b;
  le32(b, w.id);
  le16(b, w.extraFlags);
  le32(b, w.style);
  le32(b, w.extendedStyle);
  rect(b, w.rect);
  rect(b, w.second);
  le32(b, w.owner);
  text(b, w.title);
  return b;
}

Bytes windowV2(const Window& w) {
  Bytes b;
  le32(b, w.id);
  le32(b, w.style);
  le32(b, w.extendedStyle);
  rect(b, w.rect);
  rect(b, w.second);
  le32(b, w.owner);
  le32(b, w.processId);
  le16(b, w.extraFlags);
  // The value is the title's offset: the fields before this word take 4+4+4+16+16+4+4+2 = 54
  // bytes, the word itself 2 and the reserved word 2, which makes 58. A field added above would
  // move it.
  le16(b, 58);  // the title follows two reserved bytes
  le16(b, 0);
  text(b, w.title);
  return b;
}

// The id, the mask and the extra flags are written whatever the mask says. The title has the
// lowest bit but goes last, since its length varies and the fixed-size fields have to be found
// before it.
Bytes changeWindow(const Window& w, uint32_t mask) {
  Bytes b;
  le32(b, w.id);
  le32(b, mask);
  le16(b, w.extraFlags);
  if (mask & 0x2) le32(b, w.style);
  if (mask & 0x4) le32(b, w.extendedStyle);
  if (mask & 0x8) rect(b, w.rect);
  if (mask & 0x10) rect(b, w.second);
  if (mask & 0x20) le32(b, w.owner);
  if (mask & 0x1) text(b, w.title);
  return b;
}

Bytes idPayload(uint32_t id) {
  Bytes b;
  le32(b, id);
  return b;
}

Bytes process(uint32_t pid, const std::string& description, const std::string& path, const std::string& name,
              uint16_t extraFlags) {
  Bytes b(16, 0);
  put32(b, 6, pid);
  base::storeLe16(b.data() + 14, extraFlags);
  const std::string* s[3] = {&description, &path, &name};
  for (int i = 0; i < 3; ++i) {
    if (s[i]->empty()) continue;
    // The current size is where the string is about to land, so the offset is stored before the
    // text is appended. With "Calculator", "C:\Apps\calc.exe" and "Calc" the offsets are 16, 27
    // and 44, each string counting its ending zero.
    base::storeLe16(b.data() + size_t(2 * i), uint16_t(b.size()));
    text(b, *s[i]);
  }
  return b;
}

Bytes deleteProcess(uint32_t pid) {
  Bytes b;
  le32(b, pid);
  le16(b, 0);
  return b;
}

Bytes bmpBits(const Bytes& bmp) {
  Bytes h, bits;
  if (!bmpParts(bmp, &h, &bits)) return {};
  return bits;
}

Bytes iconV2FromBmp(uint32_t id, uint32_t pid, const Bytes& colourBmp, const Bytes& maskBmp) {
  Bytes ch, cbits, mh, mbits;
  if (!bmpParts(colourBmp, &ch, &cbits) || !bmpParts(maskBmp, &mh, &mbits)) return {};
  // Icon data: six words, mask header, mask bits, colour header, colour bits.
  Bytes d(24, 0);
  // Each offset is taken just before its part is appended: the mask header lands at 24, the mask
  // bits at 64, and the colour parts follow at whatever length the mask bits have.
  put32(d, 8, uint32_t(d.size()));
  d.insert(d.end(), mh.begin(), mh.end());
  put32(d, 12, uint32_t(d.size()));
  d.insert(d.end(), mbits.begin(), mbits.end());
  put32(d, 16, uint32_t(d.size()));
  d.insert(d.end(), ch.begin(), ch.end());
  put32(d, 20, uint32_t(d.size()));
  d.insert(d.end(), cbits.begin(), cbits.end());
  Bytes b;
  le32(b, id);
  le32(b, pid);
  le32(b, 1);
  le16(b, 0);
  // 18 is the size of this header, three 32-bit and three 16-bit fields, and so the offset at
  // which the icon data starts.
  le16(b, 18);
  le16(b, uint16_t(d.size()));
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

Bytes rleEncode(const Bytes& pixels) {
  Bytes out;
  size_t i = 0;
  while (i + 4 <= pixels.size()) {
    size_t run = 1;
    // A run stops at 256 pixels because the count byte holds run - 1. The second test keeps the
    // comparison inside the buffer. Three equal pixels, 12 bytes, become the byte 2 and one pixel,
    // 5 bytes.
    while (run < 256 && i + 4 * (run + 1) <= pixels.size() &&
           std::equal(pixels.begin() + i, pixels.begin() + i + 4, pixels.begin() + i + 4 * run))
      ++run;
    out.push_back(uint8_t(run - 1));
    out.insert(out.end(), pixels.begin() + i, pixels.begin() + i + 4);
    i += 4 * run;
  }
  // One to three bytes that do not fill a pixel are kept behind a count of 0.
  if (i < pixels.size()) {  // a short final record
    out.push_back(0);
    out.insert(out.end(), pixels.begin() + i, pixels.end());
  }
  return out;
}

std::vector<Bytes> previewPackets(uint32_t id, const Bytes& coded, size_t pieceSize, bool difference) {
  std::vector<Bytes> out;
  uint16_t diff = difference ? 0x2000 : 0;
  auto piece = [&](uint16_t flags, size_t from, size_t n, bool first) {
    Bytes b;
    le32(b, id);
    le16(b, uint16_t(flags | diff));
    // The header size is 10 bytes for id, flags, this word and the piece length; the first of
    // several pieces adds the 32-bit total and so has 14.
    le16(b, first ? 14 : 10);
    le16(b, uint16_t(n));
    if (first) le32(b, uint32_t(coded.size()));
    b.insert(b.end(), coded.begin() + from, coded.begin() + from + n);
    out.push_back(b);
  };
  // Empty data also takes this path and gives one packet with a piece length of 0.
  if (coded.size() <= pieceSize) {
    piece(0, 0, coded.size(), false);
    return out;
  }
  piece(0xC0, 0, pieceSize, true);
  size_t at = pieceSize;
  // The comparison is strict, so the closing piece is not empty: 2000 bytes in pieces of 1000 give
  // a first and a last, 2500 give 1000, 1000 and 500. The loop moves on by pieceSize, which
  // therefore has to be above zero.
  while (coded.size() - at > pieceSize) {
    piece(0x80, at, pieceSize, false);
    at += pieceSize;
  }
  piece(0, at, coded.size() - at, false);
  return out;
}

int channelOf(const std::vector<InitResponse>& responses) {
  for (const auto& r : responses) {
    if (r.moduleName() != "TWI" || r.record.size() < 40) continue;
    uint32_t mask = base::loadLe32(r.record.data() + 36);
    // The lowest set bit wins, so a mask of 0x88 gives channel 3. A zero mask lets the search go
    // on to the next response.
    for (int n = 0; n < 32; ++n)
      if (mask & (1u << n)) return n;
  }
  return -1;
}

// One deadline covers all reads, 10 seconds when timeoutMs is negative, and packets of other types
// are noted without extending it. Records behind the match in the same write are dropped, so a
// caller cannot wait for them afterwards.
bool waitForRecord(TestHost& host, uint8_t channel, uint8_t type, Record* out, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 10000 : timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    ClientCommand c;
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                       .count());
    // The time left is rounded down to whole milliseconds and can come out as 0, hence the minimum
    // of 1.
    if (!host.waitForVirtualWrite(channel, &c, std::max(left, 1))) return false;
    std::vector<Record> records;
    if (!parseRecords(c.channelData(), &records)) return host.fail("seamless channel: a record was cut short");
    for (auto& r : records) {
      if (r.type == type) {
        *out = r;
        return true;
      }
      host.note("seamless channel: client packet " + std::to_string(r.type));
    }
  }
  return host.fail("seamless channel: no client packet " + std::to_string(type));
}

}  // namespace testhost::twi

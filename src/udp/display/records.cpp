/*
 * Parses display records and turns them into pixels on the screen image. processRecord creates the
 * record for a channel, lets read decode it, and passes it to the tree, which may close the
 * previous frame before calling apply. Plain pieces wait in the record's sources, interlaced
 * pieces with a node wait there until the frame closes, and scattered tiles without interlacing
 * are drawn while being read. A record that opens a tau stays in parser.taus and collects slices
 * from later records until finishFrame completes and deletes it. Drawing during read and apply
 * holds imageLock.
 */
#include "udp/display/records.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "udp/display/jpeg.h"
#include "udp/display/qh_exception.h"
#include "udp/display/qh_helpers.h"

namespace QHCKernel {

namespace {

// decodePayload picks one of these by payload type, and drawOutline receives it when debugOutlines
// is on.
constexpr uint32_t kJpgGreen = 0x8000FF00u;
constexpr uint32_t kJpgTOrange = 0x80FF8000u;
constexpr uint32_t kZRawBlue = 0x800000FFu;
constexpr uint32_t kScatRed = 0x80FF0000u;
constexpr uint32_t kTauOutline = 0xFFFF8080u;
// A split pushes phase state down through every quadrant: 4^levels nodes.
constexpr int32_t kMaxSplitLevels = 6;

// Baseline JFIF, quantisation values 1 (overwritten per piece), 32 x 32,
// sampling 2x2/1x1/1x1, the standard Huffman tables, the scan header.
const uint8_t kTemplate[kJfifTemplateSize + 1] =
    "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43\x00\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\xff\xdb\x00\x43\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\xff\xc0"
    "\x00\x11\x08\x00\x20\x00\x20\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xc4\x00\x1f\x00\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\xff\xc4\x00\xb5\x10\x00\x02\x01\x03\x03\x02\x04\x03\x05"
    "\x05\x04\x04\x00\x00\x01\x7d\x01\x02\x03\x00\x04\x11\x05\x12\x21\x31\x41\x06\x13\x51\x61\x07\x22\x71\x14\x32\x81\x91\xa1\x08\x23"
    "\x42\xb1\xc1\x15\x52\xd1\xf0\x24\x33\x62\x72\x82\x09\x0a\x16\x17\x18\x19\x1a\x25\x26\x27\x28\x29\x2a\x34\x35\x36\x37\x38\x39\x3a"
    "\x43\x44\x45\x46\x47\x48\x49\x4a\x53\x54\x55\x56\x57\x58\x59\x5a\x63\x64\x65\x66\x67\x68\x69\x6a\x73\x74\x75\x76\x77\x78\x79\x7a"
    "\x83\x84\x85\x86\x87\x88\x89\x8a\x92\x93\x94\x95\x96\x97\x98\x99\x9a\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xb2\xb3\xb4\xb5\xb6\xb7"
    "\xb8\xb9\xba\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xca\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xf1"
    "\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xff\xc4\x00\x1f\x01\x00\x03\x01\x01\x01\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x01"
    "\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\xff\xc4\x00\xb5\x11\x00\x02\x01\x02\x04\x04\x03\x04\x07\x05\x04\x04\x00\x01\x02\x77\x00"
    "\x01\x02\x03\x11\x04\x05\x21\x31\x06\x12\x41\x51\x07\x61\x71\x13\x22\x32\x81\x08\x14\x42\x91\xa1\xb1\xc1\x09\x23\x33\x52\xf0\x15"
    "\x62\x72\xd1\x0a\x16\x24\x34\xe1\x25\xf1\x17\x18\x19\x1a\x26\x27\x28\x29\x2a\x35\x36\x37\x38\x39\x3a\x43\x44\x45\x46\x47\x48\x49"
    "\x4a\x53\x54\x55\x56\x57\x58\x59\x5a\x63\x64\x65\x66\x67\x68\x69\x6a\x73\x74\x75\x76\x77\x78\x79\x7a\x82\x83\x84\x85\x86\x87\x88"
    "\x89\x8a\x92\x93\x94\x95\x96\x97\x98\x99\x9a\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xc2\xc3\xc4"
    "\xc5\xc6\xc7\xc8\xc9\xca\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9"
    "\xfa\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00";

// Holds a mutex for one scope, so an exception or early return also unlocks it. The mutexes are
// created with default attributes, so a thread must not take the same one twice. finishFrame holds
// frameLock while the slices' apply takes imageLock; any other code that needs both must keep that
// order.
class Lock {
 public:
  explicit Lock(pthread_mutex_t* m) : m_(m) { qhMutexLock(m_); }
  ~Lock() { qhMutexUnlock(m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pthread_mutex_t* m_;
};

[[noreturn]] void fail(z_stream* stream, uint8_t* out, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Ends the inflate stream and frees the output before throwing, so inflatePayload has nothing left
// to release on these paths. The text is cut to 79 characters, and the exception keeps its own
// copy.
void fail(z_stream* stream, uint8_t* out, const char* format, ...) {
  char text[80];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  QH_ERROR("%s", text);
  inflateEnd(stream);
  std::free(out);
  throw QHException(text);
}

// The rect inside the screen: what any piece may touch.
QHRect clipped(const QHRect& r, uint32_t width, uint32_t height) {
  // The far edges are clamped from the near ones upward, so an inverted or outside rect comes out
  // empty and never negative. On a width of 1920, 1900 to 2000 becomes 1900 to 1920, and 2000 to
  // 2100 becomes 1920 to 1920.
  QHRect c;
  c.x0 = std::clamp<int32_t>(r.x0, 0, int32_t(width));
  c.y0 = std::clamp<int32_t>(r.y0, 0, int32_t(height));
  c.x1 = std::clamp<int32_t>(r.x1, c.x0, int32_t(width));
  c.y1 = std::clamp<int32_t>(r.y1, c.y0, int32_t(height));
  return c;
}

const char* typeText(uint32_t type) {
  static const char* const names[] = {"JPG", "JPG_T", "ZRaw", "Scat", "LGP1", "Raw", "LGP2"};
  if (type < 7) return names[type];
  return type == kEMPTY ? "EMPTY" : "ERROR in type";
}

// The path bits with path & 3 the first step from the root.
void readQuadPath(ByteBufferReader& reader, uint32_t& count, uint32_t& path) {
  // The high four bits of the first byte count the steps, and the low four start the path at two
  // bits per step, first step highest. Counts 1 and 2 fit in this byte, 3 to 6 take one more, and
  // larger ones take two more.
  uint32_t a = reader.readByte();
  count = a >> 4;
  if (a < 16) {
    path = a;
    return;
  }
  uint32_t bits = a & 0x0F;
  if (a > 111) {
    uint32_t b = reader.readByte(), c = reader.readByte();
    bits = (bits << 16) | (b << 8) | c;
  } else if (a > 47) {
    bits = (bits << 8) | reader.readByte();
  }
  if (count > 9) {
    QH_ERROR("Invalid quad count in geo %d\n", int(count));
  } else {
    // Unused low bits per step count. Three steps need 6 of the 12 bits read, so 6 are dropped;
    // nine need 18 of 20, so 2 are.
    static const int drop[10] = {0, 2, 0, 6, 4, 2, 0, 6, 4, 2};
    bits >>= drop[count];
  }
  // Turns the order round so that followPath can take steps from the low end. Byte 0x26 means two
  // steps with bits 01 10; the result is 9, which yields quadrant 1 first and then 2.
  uint32_t reversed = 0;
  for (uint32_t i = 0; i < count; ++i) reversed |= ((bits >> (2 * (count - 1 - i))) & 3) << (2 * i);
  path = reversed;
}

// Nodes missing along the path are created by child(), so reading a path can grow the tree.
QHNode* followPath(QHTopNode& top, uint32_t count, uint32_t path) {
  QHNode* n = &top;
  for (uint32_t i = 0; i < count; ++i, path >>= 2) n = n->child(path & 3);
  return n;
}

void markRows(QHNode* node, uint32_t row, uint32_t phase, uint32_t step) {
  // Step 0 stores the node's height as the step, so only the given row is marked.
  node->rowStep = step ? step : node->h;
  // A node of height 0 has no rows: one mark, no endless walk.
  uint64_t stepRows = node->rowStep ? node->rowStep : 1;
  uint64_t end = uint64_t(node->y) + node->h;
  if (row >= end) {
    node->markRow(row, phase);
    return;
  }
  // For a node at y 64 with height 16, row 66 and step 4 mark rows 66, 70, 74 and 78. The 64-bit
  // counter cannot wrap near the top of the range.
  for (uint64_t r = row; r < end; r += stepRows) node->markRow(uint32_t(r), phase);
}

// Finds the nearest ancestor with the same stamp whose phases are not complete. Complete means
// phasing 3 or 15 with dimension 2, and 15 otherwise. An ancestor that is not interlaced qualifies
// at once. The node itself is not considered.
QHNode* findPartialAncestor(QHNode* n, uint32_t stamp) {
  for (QHNode* a = n->parent; a; a = a->parent) {
    if (!a->hasFramingPulse || a->framingPulse != stamp) continue;
    if (!a->interlaced || a->dimension == 0) return a;
    if (a->dimension == 2 ? (a->phasing != 3 && a->phasing != 15) : a->phasing != 15) return a;
  }
  return nullptr;
}

// Hands a node's phase state to its four children, level by level, creating those that are absent.
// Rows above the middle go to quadrants 0 and 1, the others to 2 and 3.
void splitDown(QHNode* a, int32_t levels) {
  if (levels <= 0) return;
  for (uint32_t q = 0; q < 4; ++q) {
    QHNode* c = a->child(q);
    if (!a->phaseMap.empty()) {
      QH_INFO("splitdown phasemap");
      uint32_t middle = a->y + a->h / 2;
      for (const auto& [row, bits] : a->phaseMap)
        if ((q < 2) == (row < middle)) c->phaseMap[row] |= bits;
    }
    c->phasing = a->phasing;
    // Has to compare the pulses before the next line overwrites the child's. A child from another
    // pulse must not inherit these phases.
    if (c->hasFramingPulse && c->framingPulse != a->framingPulse) c->phasing = 0;
    c->framingPulse = a->framingPulse;
    c->hasFramingPulse = a->hasFramingPulse;
    c->terminal = a->terminal;
    c->interlaced = a->interlaced;
    c->dimension = a->dimension;
    splitDown(c, levels - 1);
  }
  // Cleared only after the loop, because each child copies its state from here.
  a->phasing = 0;
  a->hasFramingPulse = false;
  a->interlaced = false;
  a->terminal = false;
}

// Pieces wider or taller than this are not decoded: a JPEG header is the
// host's word about how much memory a piece takes.
uint32_t pieceLimit(const QHTopNode& top) { return std::max<uint32_t>(2 * std::max(top.maxW, top.maxH), 64); }

ImageSource* newJpegSource(const QHRect& r, const uint8_t* data, int32_t length, uint32_t dimension, uint32_t phase,
                           uint32_t limit) {
  if (length <= 0 || r.x1 <= r.x0 || r.y1 <= r.y0) return nullptr;
  // The decoder overwrites its length argument with the pixel byte count, so it gets a copy.
  // Dividing the result by 4 gives the number of pixels that really exist, whatever size the rect
  // has.
  int32_t bytes = length;
  uint32_t w = 0, h = 0;
  uint32_t* pixels = jpgDecompressPixels(data, &bytes, &w, &h, limit);
  if (!pixels) return nullptr;
  return new QHImageSource<RGBA>(reinterpret_cast<RGBA*>(pixels), uint32_t(bytes / 4), uint32_t(r.x0),
                                 uint32_t(r.y0), uint32_t(r.x1 - r.x0), uint32_t(r.y1 - r.y0), uint32_t(r.x1 - r.x0),
                                 true, dimension, phase);
}

}  // namespace

const uint8_t* jfifTemplate() { return kTemplate; }

// ---- inflate

uint8_t* inflatePayload(const uint8_t* data, uint32_t dataLength, uint32_t& size) {
  // size brings in the expected byte count and takes out the produced one. Zero expected bytes
  // gives null, which decodePayload passes over and decodeTiles reports as an error.
  if (size == 0) return nullptr;
  // Zeroing the structure leaves the allocator hooks null, which makes zlib use its own.
  // inflateInit requires them to be set, along with the input fields.
  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = dataLength;
  int status = inflateInit(&stream);
  if (status != Z_OK) {
    QH_ERROR("Error initializing Z, error %d", status);
    return nullptr;
  }
  auto* out = static_cast<uint8_t*>(std::malloc(size));
  if (!out) {
    inflateEnd(&stream);
    throw std::bad_alloc();
  }
  uint32_t produced = 0;
  for (;;) {
    stream.next_out = out + produced;
    // Offers only the room that is left. Once the output is full or the input runs dry, inflate
    // can make no progress and stops returning Z_OK, and the check for Z_STREAM_END below turns
    // that into an exception.
    stream.avail_out = size - produced;
    status = inflate(&stream, Z_SYNC_FLUSH);
    produced = uint32_t(stream.total_out);
    if (status != Z_OK) break;
    if (produced > size)
      fail(&stream, out, "ERROR in zlib - buffer overflow: expected %ld: found: %d\n", long(size), int(produced));
  }
  if (status != Z_STREAM_END)
    fail(&stream, out, "ERROR in zlib - incomplete read. Expected %ld, got %ld, status %d\n", long(size),
         long(dataLength), status);
  if (inflateEnd(&stream) != Z_OK) {
    std::free(out);
    throw QHException("ERROR in zlib - incomplete read");
  }
  // A stream may end properly with fewer bytes than announced. Callers must use this count for
  // their bounds, as the tile loop does.
  size = produced;
  return out;
}

// ---- parser

QHParser::QHParser(QHConnectionOps* owner) : connection(owner) {
  qhMutexInit(&frameLock);
  qhMutexInit(&imageLock);
}

QHParser::~QHParser() {
  // Taus still open at shutdown belong to the parser, and no record will free them.
  for (auto& [id, tau] : taus) delete tau;
  taus.clear();
  qhMutexDestroy(&frameLock);
  qhMutexDestroy(&imageLock);
}

void QHParser::ensureImageBuffer(uint32_t width, uint32_t height) {
  // A repeated call with the same size keeps the image, because later records build on the pixels
  // already there.
  if (screen_ && screen_->width() == width && screen_->height() == height) return;
  screen_ = std::make_unique<ScreenImage>(width, height);
}

void QHParser::present() {
  if (!connection) return;
  if (renderingStopped) {
    // While rendering is stopped nothing reaches the connection; the flag only remembers that
    // there was an image to show.
    frameHeld = screen_ != nullptr;
    return;
  }
  connection->present(screen_.get());
}

void interpolateRows(ScreenImage& image, uint32_t a, uint32_t b, uint32_t x, uint32_t count) {
  uint32_t hi = std::max(a, b), lo = std::min(a, b);
  // Height 0 is tested first, since height() - 1 would wrap round to a huge value.
  if (image.height() == 0 || hi > image.height() - 1) {
    QH_ERROR("**********************Range error in interpolation");
    return;
  }
  // Fills the middle row, recurses into the lower-numbered half and carries on with the other. For
  // rows 0 and 8 the order is 4, 2, 1, 3, 6, 5, 7. A gap of 4 or more splits into parts of at
  // least 2, so a gap of 0 or 1 can only come from the caller.
  while (hi - lo > 3) {
    uint32_t m = lo + (hi - lo) / 2;
    averageRows(image, hi, lo, m, x, count);
    interpolateRows(image, lo, m, x, count);
    lo = m;
  }
  uint32_t gap = hi - lo;
  if (gap == 2) {
    averageRows(image, hi, lo, lo + 1, x, count);
  } else if (gap == 3) {
    // Row lo + 1 must be filled first, because the next call uses it as an input.
    averageRows(image, hi, lo, lo + 1, x, count);
    averageRows(image, hi, lo + 1, lo + 2, x, count);
  } else {
    QH_ERROR("Invalid interpolation range: %d", int(gap));
  }
}

// Completes the open taus before the frame is shown. Kind 3 applies its stored slices in key
// order; the other kinds treat each key as one row of the strip that the scroll uncovered, and
// bridge the rows that never came. Afterwards all of them are deleted and the map is empty.
void QHParser::finishFrame() {
  Lock lock(&frameLock);
  if (taus.empty()) {
    ++framesSinceTau;
    return;
  }
  ScreenImage* screen = image();
  for (auto& [id, t] : taus) {
    if (t->tauKind == 3) {
      bool first = true;
      for (uint32_t key = 0; key < t->sliceCount; ++key) {
        auto it = t->sliceMap.find(key);
        if (it == t->sliceMap.end()) continue;
        QH_INFO("tau image %s", it->second->toString().c_str());
        // The first slice present counts as the first phase, even when key 0 is missing.
        if (first) {
          it->second->firstPhase = true;
          if (ImageSource* s = it->second->firstSource()) s->setFirstPhase(true);
          first = false;
        }
        it->second->apply(*this);
      }
      continue;
    }
    if (!screen || t->tau == 0) continue;
    // Direction 1 uncovers the top rows of the rect, any other value the bottom ones. For rows 100
    // to 500 and tau 20, the strip starts at 100 or at 480.
    int64_t base = t->direction == 1 ? t->rect.y0 : int64_t(t->rect.y1) - t->tau;
    uint32_t x = uint32_t(t->rect.x0);
    uint32_t width = uint32_t(t->rect.x1 - t->rect.x0);
    // Rows outside the 32-bit range become the largest value, which interpolateRows rejects as
    // past the image.
    auto row = [&](int64_t r) { return r < 0 ? uint32_t(0xFFFFFFFFu) : uint32_t(std::min<int64_t>(r, 0xFFFFFFFF)); };
    int64_t lastKey = -1;
    bool missing = false;
    for (uint32_t k = 0; k < t->tau; ++k) {
      if (!t->sliceMap.count(k)) {
        missing = true;
        continue;
      }
      if (missing) {
        if (lastKey < 0 && width > 0) copyRow(*screen, row(base + k), row(base), x, width);
        int64_t from = lastKey < 0 ? base : base + lastKey;
        // Keys 0 and 3 without 1 and 2 interpolate between base and base + 3. When k is 1, only
        // row 0 was missing and the copyRow call has dealt with it; there is no row in between.
        if (k >= 2) interpolateRows(*screen, row(from), row(base + k), x, width);
      }
      lastKey = k;
      missing = false;
    }
    if (missing) {
      // Handles rows missing at the end of the strip. With tau 8 and last key 5, the span runs
      // from base + 5 to base + 7. If no slice came at all, it starts at the row before the strip,
      // which does not exist when base is 0.
      int64_t lastRow = lastKey < 0 ? base - 1 : base + lastKey;
      int64_t end = base + t->tau - 1;
      if (width > 0 && lastRow >= 0) copyRow(*screen, row(lastRow), row(end), x, width);
      if (lastKey < int64_t(t->tau) - 2 && lastRow >= 0) interpolateRows(*screen, row(lastRow), row(end), x, width);
    }
  }
  for (auto& [id, t] : taus) delete t;
  taus.clear();
  framesSinceTau = 1;
}

// ---- records

QHData::~QHData() {
  // Buffers come from inflatePayload, which uses malloc, so free is the matching call.
  if (ownsBuffer) std::free(buffer);
}

int QHData::apply(QHParser&) { return 0; }

std::string QHData::toString() const {
  char text[32];
  std::snprintf(text, sizeof text, "%10s ", typeName().c_str());
  return std::string(text) + (freeGeometry ? "(freeGeo)" : "") + (channel == 0 ? "Image" : "UNKNOWN");
}

QHDataImage2::~QHDataImage2() {
  // Only pieces still in sources are owned here. Those that place or decodeTiles put on a node
  // belong to that node.
  for (ImageSource* s : sources) delete s;
}

std::string QHDataImage2::typeName() const { return typeText(imageType); }

std::string QHDataImage2::toString() const {
  std::string out = "Image type: " + typeName();
  if (imageType < kEMPTY) {
    if (interlaced) {
      out += " interlaced dimension " + std::to_string(interlaceDimension) + ", phase " + std::to_string(phase);
      if (firstPhase) out += " estimate";
    }
    out += " depth " + std::to_string(framePulse) + " x: " + std::to_string(rect.x0) + " y: " +
           std::to_string(rect.y0) + " w: " + std::to_string(rect.x1 - rect.x0) +
           " h: " + std::to_string(rect.y1 - rect.y0);
  }
  return out;
}

// Records on the node that one phase has arrived. A changed stamp starts the count again. If a
// larger tile above holds an incomplete set with the same stamp, its state is first split down to
// this node's level, so the phases add up in one place. A node with no phase yet makes this the
// first one. Scattered tiles without a framing pulse skip all that and only set the bit.
void QHDataImage2::bookPhase(QHNode* n, bool scattered) {
  uint32_t stamp = hasFraming ? framingPulse : 0;
  // Phases 0 to 3 become bits 1, 2, 4 and 8, so four phases add up to 15 and two to 3, the values
  // findPartialAncestor tests for.
  uint32_t bit = 1u << (phase & 3);
  if (!scattered || hasFraming) {
    if (n->hasFramingPulse) {
      if (n->framingPulse != stamp) {
        n->framingPulse = stamp;
        n->phasing = 0;
      }
    } else {
      n->framingPulse = stamp;
      n->hasFramingPulse = true;
    }
    if (n->phasing & bit) {
      if (scattered) QH_INFO("!!!!hasPhase(%d) oldPhase: %X %s", int(phase), n->phasing, n->toString().c_str());
    } else if (QHNode* a = findPartialAncestor(n, stamp)) {
      int32_t levels = int32_t(n->depth) - int32_t(a->depth);
      if (scattered) QH_INFO("splitting %d %d %d %d", int(n->depth), int(a->depth), int(stamp), int(stamp));
      if (levels > kMaxSplitLevels)
        QH_ERROR("split of %d levels refused", int(levels));
      else
        splitDown(a, levels);
    } else if (n->phasing == 0) {
      firstPhase = true;
    }
  }
  n->interlaced = true;
  n->dimension = interlaceDimension;
  n->phasing |= bit;
  if (!scattered && hasFraming && extentNode) QH_INFO("!!!!!Region interlace");
}

void QHDataImage2::FramePulse(ByteBufferReader& reader, QHTopNode& top) {
  recordPulse = framePulse = reader.readByte();
  // A body this short ends after the pulse byte: the record becomes EMPTY and nothing more is
  // read.
  if (bodyLength < 5) {
    imageType = kEMPTY;
    channel = uint8_t(kEMPTY);
    return;
  }
  flags = reader.readByte();
  if (flags & 0x40) {
    framingPulse = reader.readByte();
    hasFraming = true;
    QH_INFO("FramePulse: %d framingPulse: %d, depth %d", int(recordPulse), int(framingPulse),
            int(top.lastFramePulse));
  }
  interlaced = (flags & 0x20) != 0;
  // Flags 0x32 mean interlaced, dimension 4, phase 2; 0x22 would mean dimension 2. Without the
  // 0x20 bit the dimension is just bit 4, so 0 or 1.
  interlaceDimension = interlaced ? ((flags & 0x10) ? 4 : 2) : ((flags >> 4) & 1);
  phase = flags & 3;
  if (interlaced) {
    if (top.statisticsSink) ++(interlaceDimension == 4 ? top.statisticsSink->fourWay : top.statisticsSink->twoWay);
    if (phase == 0) firstPhase = true;
  }
  uint32_t geometry = reader.readByte();
  // Bits 0 and 1 say how the piece is sliced, bits 2 and 3 how its area is given: 0x06 is slice
  // mode 2 with region mode 1. The slice words come before the area in the stream, so they must be
  // read first.
  uint32_t sliceMode = geometry & 3, regionMode = (geometry >> 2) & 3, rowStep = 0;
  if (sliceMode == 1 || sliceMode == 3) sliceIndex = reader.readWord();
  if (sliceMode == 2) {
    sliceIndex = reader.readWord();
    rowStep = reader.readWord();
  }
  uint32_t width = top.maxW, height = top.maxH;
  auto descend = [&]() {
    uint32_t count, path;
    readQuadPath(reader, count, path);
    QHNode* n = followPath(top, count, path);
    top.terminal = false;
    rect = {int32_t(n->x), int32_t(n->y), int32_t(n->x + n->w), int32_t(n->y + n->h)};
    // Cuts both the rect and the node to the screen. The test against n->x gives 0 for a node past
    // the edge, where the plain difference would wrap.
    if (uint32_t(rect.x1) > width) {
      rect.x1 = int32_t(width);
      n->w = width > n->x ? width - n->x : 0;
    }
    if (uint32_t(rect.y1) > height) {
      rect.y1 = int32_t(height);
      n->h = height > n->y ? height - n->y : 0;
    }
    return n;
  };
  if (regionMode == 0) {
    node = descend();
    if (sliceMode == 1 || sliceMode == 2) {
      rect.y0 += int32_t(sliceIndex);
      rect.y1 = rect.y0 + 1;
    } else if (sliceMode == 3) {
      node->sliced = true;
      // slicedHeight was stored on the node by an earlier record with region mode 1. With height
      // 16, index 3 and a node at y 64, the piece covers rows 112 to 128.
      rect.y0 += int32_t(sliceIndex * node->slicedHeight);
      rect.y1 = rect.y0 + int32_t(node->slicedHeight);
    }
    // Mode 3 stores the slice index as the key, the other modes store screen rows. completeFrame
    // reads them accordingly, taking the slot route when totalHeight exceeds the node's height.
    if (sliceMode == 3)
      node->markRow(sliceIndex, phase);
    else if (sliceMode != 0)
      markRows(node, uint32_t(rect.y0), phase, rowStep);
  } else if (regionMode == 1) {
    node = descend();
    if (sliceMode == 3) node->sliced = true;
    uint32_t count, path;
    readQuadPath(reader, count, path);
    // The area runs from the first node's top left corner to this second node's bottom right. The
    // second node's height is also the slice height, so a total height of 64 over slices of 16
    // gives completeFrame 4 slots.
    extentNode = followPath(top, count, path);
    node->slicedHeight = extentNode->h;
    rect.x1 = int32_t(extentNode->x + extentNode->w);
    rect.y1 = int32_t(extentNode->y + extentNode->h);
    node->totalHeight = uint32_t(std::max(0, rect.y1 - rect.y0));
    node->totalWidth = uint32_t(std::max(0, rect.x1 - rect.x0));
    rect.x1 = std::min<int32_t>(rect.x1, int32_t(width));
    rect.y1 = std::min<int32_t>(rect.y1, int32_t(height));
    if (sliceMode != 0) {
      rect.y0 += int32_t(sliceIndex * extentNode->h);
      rect.y1 = rect.y0 + int32_t(extentNode->h);
      if (sliceMode == 3)
        node->markRow(sliceIndex, phase);
      else
        markRows(node, uint32_t(rect.y0), phase, rowStep);
    }
  } else if (regionMode == 2) {
    // Here the last two words are a width and a height, added to the corner. No node is set, so no
    // phase is booked and place uses sources even for an interlaced piece.
    rect.x0 = reader.readWord() & 0xFFF;
    rect.y0 = reader.readWord();
    rect.x1 = rect.x0 + reader.readWord();
    rect.y1 = rect.y0 + reader.readWord();
    freeGeometry = true;
  }
  if (reader.remaining() < 1) throw QHException("Read buffer overrun");
  // Only peeked at: decodePayload and decodeTiles read this byte again as their first step. That
  // is also why payloadLength is one less than what remains.
  uint32_t type = *reader.cursor();
  channel = uint8_t(type);
  if (type >= 7 && type != kEMPTY) throw QHException("Invalid image type");
  if (interlaced && node) bookPhase(node, false);
  if (type <= kScat) size = uint32_t(std::max(0, rect.x1 - rect.x0)) * uint32_t(std::max(0, rect.y1 - rect.y0)) * 3;
  payload = reader.cursor();
  payloadLength = int32_t(reader.remaining()) - 1;
  if (payloadLength <= 0) QH_ERROR("ERROR - payload length 0");
  if (payloadLength < 2) return;
  if (type == kScat)
    decodeTiles(reader, top);
  else
    decodePayload(reader, top);
}

void QHDataImage2::place(ImageSource* source) {
  // From here the source has one owner: the node, which draws and deletes it in completeFrame, or
  // this record, which draws it in apply.
  source->setColour(colour);
  if (interlaced && node)
    node->pendingSources.push_back(source);
  else
    sources.push_back(source);
}

void QHDataImage2::decodePayload(ByteBufferReader& reader, QHTopNode& top) {
  imageType = reader.readByte();
  const uint8_t* data = reader.cursor();
  uint32_t rest = reader.remaining();
  ImageSource* source = nullptr;
  switch (imageType) {
    case kJPG:
      colour.value = kJpgGreen;
      source = newJpegSource(rect, data, int32_t(rest), interlaced ? interlaceDimension : 0, phase, pieceLimit(top));
      break;
    case kJPG_T: {
      colour.value = kJpgTOrange;
      if (rest < 128) throw QHException("JPG_T payload shorter than its tables");
      // The piece brings only two 64-byte quantisation tables and the scan data; the rest of the
      // JPEG header comes from the template. newJpegSource decodes at once into memory of its own,
      // so this vector may end with the case.
      std::vector<uint8_t> jpeg(kTemplate, kTemplate + kJfifTemplateSize);
      std::memcpy(&jpeg[25], data, 64);
      std::memcpy(&jpeg[94], data + 64, 64);
      jpeg.insert(jpeg.end(), data + 128, data + rest);
      uint32_t w = uint32_t(std::max(0, rect.x1 - rect.x0)), h = uint32_t(std::max(0, rect.y1 - rect.y0));
      // The header must state the size of the scan that follows. An interlaced piece carries half
      // the columns, and with dimension 4 half the rows too: a 64 x 64 rect is coded as 32 x 64 or
      // 32 x 32.
      if (interlaced) {
        w /= 2;
        if (interlaceDimension == 4) h /= 2;
      }
      // The size fields patched below hold 16 bits each, high byte first; anything larger would be
      // cut silently.
      if (w > 0xFFFF || h > 0xFFFF) throw QHException("JPG_T piece too large");
      jpeg[163] = uint8_t(h >> 8);
      jpeg[164] = uint8_t(h);
      jpeg[165] = uint8_t(w >> 8);
      jpeg[166] = uint8_t(w);
      source = newJpegSource(rect, jpeg.data(), int32_t(jpeg.size()), interlaced ? interlaceDimension : 0, phase,
                             pieceLimit(top));
      break;
    }
    case kZRaw: {
      colour.value = kZRawBlue;
      // The leading word announces the inflated size. After the call expected holds the size
      // actually produced, so expected / 3 counts the pixels that are really there.
      uint32_t expected = reader.readWord();
      uint8_t* out = inflatePayload(reader.cursor(), reader.remaining(), expected);
      if (!out) break;
      int32_t w = std::max(0, rect.x1 - rect.x0), h = std::max(0, rect.y1 - rect.y0);
      source = new QHImageSource<RGBP>(reinterpret_cast<RGBP*>(out), expected / 3, uint32_t(rect.x0),
                                       uint32_t(rect.y0), uint32_t(w), uint32_t(h), uint32_t(w), true,
                                       interlaced ? interlaceDimension : 0, phase);
      break;
    }
    case kLGP1: {
      colour.value = kScatRed;
      if (rest < 3) throw QHException("Read buffer overrun");
      // The fill's allocation is the rect's: only the part on the screen.
      QHRect r = clipped(rect, top.maxW, top.maxH);
      auto* fill = new QHImageSource<RGBA>(uint32_t(r.x0), uint32_t(r.y0), uint32_t(r.x1), uint32_t(r.y1));
      // Three bytes colour the whole fill: 0x10 0x20 0x30 gives 0xFF102030.
      uint32_t word = 0xFF000000u | (uint32_t(data[0]) << 16) | (uint32_t(data[1]) << 8) | data[2];
      std::fill_n(reinterpret_cast<uint32_t*>(fill->data()), fill->count(), word);
      source = fill;
      break;
    }
    // Types without a case leave source null, so the record draws nothing.
    default:
      break;
  }
  if (source) place(source);
}

void QHDataImage2::decodeTiles(ByteBufferReader& reader, QHTopNode& top) {
  colour.value = kScatRed;
  imageType = reader.readByte();
  uint32_t expected = reader.readWord();
  uint8_t* out = inflatePayload(reader.cursor(), reader.remaining(), expected);
  if (!out) throw QHException("Error unzipping data");
  // Handing the block to the record first means that its destructor frees it if booking a phase
  // throws.
  buffer = out;
  ownsBuffer = true;
  decoded = true;
  uint32_t width = top.maxW, height = top.maxH;
  uint64_t o = 0;
  while (o + 3 <= expected) {
    uint32_t b0 = out[o], b1 = out[o + 1], b2 = out[o + 2];
    // Each tile has a 3-byte header followed by its pixels. The third byte holds the top three
    // bits of x, the top three of y, and the size: 0x40 0x20 0x91 is an 8 x 8 tile at 320,544.
    uint32_t x = b0 | (b2 & 7) << 8, y = b1 | ((b2 >> 3) & 7) << 8;
    uint32_t p = 1 + (b2 >> 6), s = 1u << p;
    // Pixels cut off by the screen edge are not in the data, so the cut size also sets the step to
    // the next header. An 8 x 8 tile at x 1916 on a width of 1920 carries 4 x 8 x 3 = 96 bytes.
    uint32_t w = x >= width ? 0 : std::min(s, width - x);
    uint32_t h = y >= height ? 0 : std::min(s, height - y);
    // A tile deeper than the tree's power has no node (the depth would be negative).
    QHNode* n = p <= top.power ? top.nodeAt(x, y, top.power - p) : nullptr;
    if (n) bookPhase(n, true);
    uint64_t bytes = uint64_t(w) * h * 3;
    // A tile entirely off the screen ends the loop, and the rest of the payload is dropped.
    if (bytes == 0) break;
    // Pixel bytes past the decompressed data: the tile keeps what is there.
    uint32_t have = uint32_t(std::min<uint64_t>(bytes, expected - (o + 3)) / 3);
    auto* tile = new QHImageSource<RGBP>(reinterpret_cast<RGBP*>(out + o + 3), have, x, y, w, h, w, false, 0, 0);
    if (n && interlaced) {
      // The tile points into out, which is freed below, so a tile that waits on a node needs
      // pixels of its own first.
      tile->ownPixels();
      n->pendingSources.push_back(tile);
    } else {
      tile->setFirstPhase(firstPhase);
      if (ScreenImage* screen = top.parser ? top.parser->image() : nullptr) {
        Lock lock(&top.parser->imageLock);
        drawRgbpSource(*screen, *tile, 0);
      }
      delete tile;
    }
    o += 3 + bytes;
  }
  // Clearing the pointer and the flag keeps the destructor from freeing the block again.
  std::free(buffer);
  buffer = nullptr;
  ownsBuffer = false;
}

int QHDataImage2::apply(QHParser& parser) {
  ScreenImage* screen = parser.image();
  if (screen && !sources.empty()) {
    // One lock covers all pieces of the record. The sources stay in the list, so a second apply,
    // as finishFrame makes for kept slices, draws them again.
    Lock lock(&parser.imageLock);
    for (ImageSource* s : sources) {
      s->draw(*screen, *s, 0);
      if (parser.debugOutlines) drawOutline(*screen, s->x(), s->y(), s->width(), s->height(), colour);
    }
  }
  deleteAfterApply = true;
  return 1;
}

// ---- tau

QHTauData::~QHTauData() {
  // The list owns the slices and the map only points at them, so each is deleted once, even one
  // that never got into the map.
  for (QHDataImage2* s : slices) delete s;
  sliceMap.clear();
}

void QHTauData::addSlice(QHDataImage2* slice, uint32_t key) {
  slices.push_back(slice);
  // emplace keeps the first slice under a key. A duplicate is still owned by the list and still
  // counted.
  sliceMap.emplace(key, slice);
  ++sliceCount;
}

void QHTauData::read(ByteBufferReader& reader, QHTopNode& top) {
  framePulse = reader.readByte();
  tauKind = reader.readByte();
  if (tauKind == 2 || tauKind == 3) {
    tauId = reader.readByte();
    reader.readByte();
    sliceCount = reader.readByte();
    sequence = reader.readByte();
  } else {
    // Kinds without an id skip the same four bytes, so the rectangle lies at the same offset for
    // all kinds.
    reader.skip(4);
  }
  QHRect r;
  r.x0 = reader.readWord() & 0xFFF;
  r.y0 = reader.readWord();
  // These two words are the far corner, not a width and height as in a record's region mode 2.
  r.x1 = reader.readWord();
  r.y1 = reader.readWord();
  freeGeometry = true;
  // A scroll moves screen pixels only: the rect is cut to the screen here.
  rect = clipped(r, top.maxW, top.maxH);
  tau = reader.readWord();
  direction = reader.readByte();
  if (tauKind == 2 || tauKind == 3) {
    // FramePulse can throw on bad data; the slice is then freed here, and the tau takes it over
    // only once it is decoded.
    auto slice = std::make_unique<QHDataImage2>(reader.remaining());
    slice->FramePulse(reader, top);
    addSlice(slice.release(), sequence);
  }
}

int QHTauData::apply(QHParser& parser) {
  int64_t height = int64_t(rect.y1) - rect.y0;
  ScreenImage* screen = parser.image();
  // The default for all kinds; only the branch that opens a tau sets it back to false.
  deleteAfterApply = true;
  if (tauKind == 0) {
    if (height > tau && screen) {
      Lock lock(&parser.imageLock);
      if (direction == 1)
        shiftRegionDown(*screen, rect, tau);
      else
        shiftRegionUp(*screen, rect, tau);
      if (parser.debugOutlines)
        drawOutline(*screen, uint32_t(rect.x0 + 1), uint32_t(rect.y0 + 1), uint32_t(rect.x1 - rect.x0 - 1),
                    uint32_t(rect.y1 - rect.y0 - 1), RGBA{kTauOutline});
    }
  } else if (height <= tau) {
    QH_INFO("Invalid tau height: %d tau %d!!!!!!!!!!!!!!!!!!!", int(height), int(tau));
  } else if (tauKind == 2 || tauKind == 3) {
    auto kept = parser.taus.find(tauId);
    // The first record with an id scrolls the screen and stays in parser.taus. A later one with
    // that id does not scroll again: it draws its slice and moves it to the kept tau.
    if (kept != parser.taus.end()) {
      QHDataImage2* slice = firstSlice();
      ImageSource* source = slice ? slice->firstSource() : nullptr;
      if (source) {
        if (screen) {
          Lock lock(&parser.imageLock);
          drawSource(*screen, *source, 0);
        }
        slices.pop_front();
        // The slice must leave both containers, or this tau would delete it while the kept one
        // still uses it. In a kept tau of kind 3 it takes the next free position as its key,
        // otherwise its sequence number, which finishFrame reads as a row offset.
        for (auto it = sliceMap.begin(); it != sliceMap.end();)
          it = it->second == slice ? sliceMap.erase(it) : std::next(it);
        QHTauData* s = kept->second;
        s->addSlice(slice, s->tauKind == 3 ? s->sliceCount : sequence);
      }
    } else {
      firstPhase = true;
      QHDataImage2* slice = firstSlice();
      if (slice) slice->firstPhase = true;
      parser.taus[tauId] = this;
      deleteAfterApply = false;
      if (screen) {
        Lock lock(&parser.imageLock);
        if (direction == 1)
          shiftRegionDown(*screen, rect, tau);
        else
          shiftRegionUp(*screen, rect, tau);
        if (ImageSource* source = slice ? slice->firstSource() : nullptr) source->draw(*screen, *source, 0);
      }
    }
  }
  uint32_t* a = parser.tauArea;
  uint32_t w = uint32_t(rect.x1 - rect.x0), h = uint32_t(std::max<int64_t>(0, height));
  // A width of 0 means that nothing is stored yet. Afterwards the smallest corner and the largest
  // width and height are kept, each independently: 100,100 50 x 50 with 120,80 30 x 90 gives
  // 100,80 50 x 90.
  if (a[2] == 0) {
    a[0] = uint32_t(rect.x0);
    a[1] = uint32_t(rect.y0);
    a[2] = w;
    a[3] = h;
  } else {
    a[0] = std::min(a[0], uint32_t(rect.x0));
    a[1] = std::min(a[1], uint32_t(rect.y0));
    a[2] = std::max(a[2], w);
    a[3] = std::max(a[3], h);
  }
  return 1;
}

std::string QHTauData::toString() const {
  std::string out = QHData::toString() + " direction: " + (direction ? "down" : "up") +
                    " tau: " + std::to_string(tau) + " tauID: " + std::to_string(tauId) +
                    " seq: " + std::to_string(sequence);
  out += tauKind == 0 ? " compatibility " : tauKind == 2 ? " sliced " : tauKind == 3 ? " interlaced " : "";
  if (sliceCount != 0) {
    out += " vacuum size " + std::to_string(sliceCount) + "\n";
    for (uint32_t k = 0; k < sliceCount; ++k) {
      auto it = sliceMap.find(k);
      if (it != sliceMap.end()) out += it->second->toString() + "\n";
    }
  }
  return out;
}

// ---- mux and cursor

void QHDataMux::read(ByteBufferReader& reader, QHTopNode& top) {
  // Mux and cursor records carry no pulse of their own, so they take over the current one.
  framePulse = top.lastFramePulse;
  uint32_t length = std::min(bodyLength, reader.length());
  // Testing for 3 first keeps the unsigned subtraction from wrapping. A record of at least 8 bytes
  // may end in a 5-byte trailer: 0, 2, then the value high byte first, so 0x01 0x2C gives 300.
  // Without that pattern the value stays as it was.
  if (length >= 3 && length - 3 >= 5) {
    const uint8_t* last = reader.data() + length - 5;
    if (last[0] == 0 && last[1] == 2) value = (uint32_t(last[2]) << 8) | last[3];
  }
}

int QHDataMux::apply(QHParser& parser) {
  if (parser.connection) parser.connection->backChannelAck(muxKind, value);
  deleteAfterApply = true;
  return 1;
}

std::string QHDataMux::toString() const {
  char text[32];
  std::snprintf(text, sizeof text, "%10s ", typeName().c_str());
  return std::string(text) + std::to_string(muxKind) + " : " + std::to_string(value);
}

std::string QHDataCursor::toString() const { return std::string("cursor: ") + char(cursorId); }

void QHDataCursorCreate::read(ByteBufferReader& reader, QHTopNode& top) {
  framePulse = top.lastFramePulse;
  cursorId = reader.readByte();
  for (uint16_t& v : values) v = reader.readShort();
  uint32_t formatByte = reader.readByte();
  // The low half of the byte gives the format and the high half the compression, so 0x11 sets both
  // flags.
  format = (formatByte & 0x0F) == 1;
  compressed = (formatByte >> 4) == 1;
  dataLength = reader.readShort();
  if (dataLength == 0) return;
  if (compressed) {
    uint32_t expected = reader.readShort();
    if (reader.remaining() < dataLength) throw QHException("Read buffer overrun");
    uint8_t* out = inflatePayload(reader.cursor(), dataLength, expected);
    if (!out) throw QHException("Error unzipping data");
    buffer = out;
    ownsBuffer = true;
    decoded = true;
    // Inflated data lies in the record's own buffer. Uncompressed data stays in the reader's
    // memory, which must therefore remain valid until apply has run.
    data = out;
    dataLength = expected;
  } else {
    if (reader.remaining() < dataLength) throw QHException("Read buffer overrun");
    data = reader.cursor();
  }
}

int QHDataCursorCreate::apply(QHParser& parser) {
  int r = parser.connection ? parser.connection->cursorCreate(cursorId, format, values[0], values[1], values[2],
                                                              values[3], dataLength, data)
                            : 1;
  // Only the low byte of the result counts, so 256 clears the flag just as 0 does. processRecord
  // frees the record either way, since it gives up ownership of kept taus only.
  deleteAfterApply = (r & 0xFF) != 0;
  return r;
}

void QHDataCursorSelect::read(ByteBufferReader& reader, QHTopNode& top) {
  framePulse = top.lastFramePulse;
  cursorId = reader.readByte();
}

int QHDataCursorSelect::apply(QHParser& parser) {
  int r = parser.connection ? parser.connection->cursorSelect(cursorId) : 1;
  deleteAfterApply = (r & 0xFF) != 0;
  return r;
}

void QHDataCursorSetPos::read(ByteBufferReader& reader, QHTopNode& top) {
  framePulse = top.lastFramePulse;
  lead = reader.readByte();
  x = reader.readShort();
  y = reader.readShort();
}

int QHDataCursorSetPos::apply(QHParser& parser) {
  int r = parser.connection ? parser.connection->cursorSetPos(lead, x, y) : 1;
  deleteAfterApply = (r & 0xFF) != 0;
  return r;
}

void QHDataCursorDisplay::read(ByteBufferReader& reader, QHTopNode& top) {
  framePulse = top.lastFramePulse;
  visible = reader.readByte() != 0;
}

int QHDataCursorDisplay::apply(QHParser& parser) {
  int r = parser.connection ? parser.connection->cursorDisplay(0, visible) : 1;
  deleteAfterApply = (r & 0xFF) != 0;
  return r;
}

// ---- factory and record life

QHData* factoryCreateQHData(ByteBufferReader& reader, QHTopNode& top) {
  // Reads the common header, a length word and a channel byte, plus a kind byte for cursors, and
  // leaves the reader at the record's own data. The caller owns the result. Null means nothing to
  // process, which processRecord counts as success.
  uint32_t length = reader.readWord();
  uint32_t channel = reader.readByte();
  if (top.statisticsSink) top.statisticsSink->channel(uint8_t(channel));
  QHData* record = nullptr;
  switch (channel) {
    case 0: record = new QHDataImage2(length); break;
    case 1: record = new QHTauData(length); break;
    case 2:
    case 5: record = new QHDataMux(length, uint8_t(channel)); break;
    case 3:
    case 4: return nullptr;
    case 6: {
      uint32_t kind = reader.readByte() & 0x0F;
      switch (kind) {
        case 1: record = new QHDataCursorCreate(length); break;
        case 2: record = new QHDataCursorSelect(length); break;
        case 3: record = new QHDataCursorSetPos(length); break;
        case 4: record = new QHDataCursorDisplay(length); break;
        default: QH_ERROR("Invalid cursor type %X\n", kind); return nullptr;
      }
      break;
    }
    default:
      QH_ERROR("factoryCreateQHData - UNKNOWN CHANNEL: %d (%d)", int(channel), int(length));
      return nullptr;
  }
  // Has to happen before read, because FramePulse puts the image type into the same field.
  record->channel = uint8_t(channel);
  return record;
}

// Returns 1 for a record that was handled or ignored and 0 when an exception ended it. The
// unique_ptr frees the record on all paths but one.
int processRecord(ByteBufferReader& reader, QHTopNode& top, QHParser& parser) {
  std::unique_ptr<QHData> record;
  try {
    record.reset(factoryCreateQHData(reader, top));
    if (!record) return 1;
    record->read(reader, top);
    top.handleRecord(*record, parser);
  } catch (const QHException& e) {
    QH_ERROR("processQHData exception: %s", e.what());
    return 0;
  } catch (const std::exception& e) {
    QH_ERROR("processQHData unknown exception: %s", e.what());
    return 0;
  }
  // A tau that opened a scroll now belongs to the parser.
  if (!record->deleteAfterApply) {
    for (auto& [id, t] : parser.taus)
      if (t == record.get()) {
        // Without this release the tau would be deleted here while parser.taus still points to it;
        // finishFrame or the parser's destructor deletes it later.
        record.release();
        return 1;
      }
  }
  return 1;
}

}  // namespace QHCKernel

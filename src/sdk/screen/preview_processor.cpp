/*
 * Turns the preview data of the host's windows into images. The pieces of a preview are gathered
 * by window id in reassembly_, expanded from their run-length coding, checked against the header
 * and converted row by row. A full picture stands alone; a difference is XORed onto the last
 * picture, kept for each window in previewDataDictionary_. The result goes to the window's record
 * and a notification announces it. A full picture must come before the first difference, and
 * whatever drops the kept picture makes later differences useless until the next full one.
 */
#include "sdk/screen/preview_processor.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "base/bytes.h"
#include "channels/twi/twi.h"
#include "platform/notification_center.h"
#include "sdk/sdk_log.h"

namespace {

// One row of a preview in one pass: blue-green-red-x in, red-green-blue-255
// out, with every colour byte XORed with the reference row's when there is
// one (the host sends reference XOR new; alpha stays 255). out may be ref.
void convertRowPortable(uint8_t* out, const uint8_t* in, const uint8_t* ref, size_t from, size_t pixels) {
  // Starts at from, to finish what the wide versions leave over. Input bytes 10 20 30 (hex) over a
  // reference of 01 02 03 give 31 22 13 FF. The reference bytes of a pixel are read before that
  // pixel is written, which is why out may be ref.
  for (size_t j = from; j < pixels; ++j) {
    const uint8_t* s = in + j * 4;
    uint8_t r = s[2], g = s[1], b = s[0];
    if (ref) r ^= ref[j * 4], g ^= ref[j * 4 + 1], b ^= ref[j * 4 + 2];
    uint8_t* d = out + j * 4;
    d[0] = r, d[1] = g, d[2] = b, d[3] = 0xFF;
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// May run only on a processor with AVX2, which convertPreviewRow checks. It takes eight pixels at
// a time and returns how many it did: 16 of 21, leaving 5 to the portable loop. Loads and stores
// are unaligned, so rows can start anywhere.
__attribute__((target("avx2"))) size_t convertRowWide(uint8_t* out, const uint8_t* in, const uint8_t* ref,
                                                      size_t pixels) {
  // The shuffle works inside each 16-byte half by itself, so the same order is written twice.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                         7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i opaque = _mm256_set1_epi32(int32_t(0xFF000000u));
  size_t j = 0;
  for (; j + 8 <= pixels; j += 8) {
    __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j * 4)), order);
    if (ref) v = _mm256_xor_si256(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + j * 4)));
    // The OR comes after the XOR and forces alpha to 255, whatever the fourth bytes of input and
    // reference were.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j * 4), _mm256_or_si256(v, opaque));
  }
  return j;
}

// The same with four pixels at a time, for processors with SSSE3 but no AVX2: 20 of 21 pixels are
// done here.
__attribute__((target("ssse3"))) size_t convertRowNarrow(uint8_t* out, const uint8_t* in, const uint8_t* ref,
                                                         size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
  size_t j = 0;
  for (; j + 4 <= pixels; j += 4) {
    __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j * 4)), order);
    if (ref) v = _mm_xor_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + j * 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * 4), _mm_or_si128(v, opaque));
  }
  return j;
}
#endif

void convertPreviewRow(uint8_t* out, const uint8_t* in, const uint8_t* ref, size_t pixels) {
  size_t done = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // Asked of the processor once, at the first row. At level 0, or on another platform, done stays
  // 0 and the portable loop converts the whole row.
  static const int level = __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("ssse3") ? 1 : 0;
  if (level == 2)
    done = convertRowWide(out, in, ref, pixels);
  else if (level == 1)
    done = convertRowNarrow(out, in, ref, pixels);
#endif
  convertRowPortable(out, in, ref, done, pixels);
}

}  // namespace

PreviewProcessor::~PreviewProcessor() {
  // Work still queued ends with the queue, before the entries go.
  previewProcessQueue_.reset();
}

// The queue is made at the first call, once even if several threads ask together. The reference
// ends with the processor.
platform::SerialQueue& PreviewProcessor::getPreviewProcessQueue() {
  std::call_once(queueOnce_, [this] { previewProcessQueue_ = std::make_unique<platform::SerialQueue>("PreviewProcessQueue"); });
  return *previewProcessQueue_;
}

void PreviewProcessor::addMobilityPreviewData(uint32_t id, uint32_t previewSize, uint32_t, const std::vector<uint8_t>& data,
                                              bool isDefragCompleted) {
  // Finds the window's entry or makes an empty one. Without an entry a full picture can still be
  // shown, but it is not kept and no difference can follow it.
  MobilityPreviewData& e = previewDataDictionary_[id];
  e.hostID = id;
  // A new first piece restarts the reassembly; the reference picture stays.
  reassembly_.add(id, previewSize, isDefragCompleted ? 1 : 0, data.data(), uint32_t(data.size()));
  SDK_LOG(6, "Add window [%lu] preview", static_cast<unsigned long>(id));
}

// A refused piece is logged only if the window has a reassembly entry; for an unknown id it passes
// silently.
void PreviewProcessor::UpdatePreviewData(uint32_t id, const std::vector<uint8_t>& data) {
  // Bytes past the first piece's total are refused by the map.
  if (!reassembly_.append(id, data.data(), uint32_t(data.size())) && reassembly_.find(id))
    SDK_LOG(2, "Preview piece for window [%lu] runs past its total", static_cast<unsigned long>(id));
}

// False for an unknown window as well as for a finished preview.
bool PreviewProcessor::isPreviewBeingDefragmented(uint32_t id) const {
  const TwiPreviewMap::Entry* e = reassembly_.find(id);
  return e && !e->complete;
}

// Each out pointer may be null. With 3000 of 8000 bytes received, size is 8000, offset 3000 and
// complete 0. The buffer still belongs to the entry, so do not keep it across a call that adds to,
// cleans or removes that window's data.
bool PreviewProcessor::getPreviewData(uint32_t id, uint32_t* size, uint32_t* offset, const uint8_t** buffer,
                                      int* complete) const {
  const TwiPreviewMap::Entry* e = reassembly_.find(id);
  if (!e) return false;
  if (size) *size = e->totalSize;
  if (offset) *offset = uint32_t(e->data.size());
  if (buffer) *buffer = e->data.data();
  if (complete) *complete = e->complete ? 1 : 0;
  return true;
}

// Frees the compressed bytes but leaves the entry, marked complete so that the window no longer
// counts as being reassembled. Clearing alone would keep the memory, hence shrink_to_fit.
void PreviewProcessor::cleanPreviewDataBufferFromDictionary(uint32_t id) {
  if (TwiPreviewMap::Entry* e = reassembly_.find(id)) {
    e->data.clear();
    e->data.shrink_to_fit();
    e->complete = true;
  }
  SDK_LOG(6, "Clean window [%lu] preview data buffer", static_cast<unsigned long>(id));
}

// Drops the picture that differences build on. The next difference finds it empty and stops the
// refresh, unless a full picture comes first.
void PreviewProcessor::cleanCurrentPreviewDataFromDictionary(uint32_t id) {
  auto it = previewDataDictionary_.find(id);
  if (it != previewDataDictionary_.end()) {
    it->second.currentPreviewData.clear();
    it->second.currentPreviewData.shrink_to_fit();
  }
  SDK_LOG(6, "Clean window [%lu] currentPreviewData NSData", static_cast<unsigned long>(id));
}

void PreviewProcessor::removePreviewDataFromDictionary(uint32_t id) {
  previewDataDictionary_.erase(id);
  reassembly_.remove(id);
  SDK_LOG(6, "Remove window [%lu] preview", static_cast<unsigned long>(id));
}

// Null for an unknown window. The entry is only lent and must not be used after its removal.
const MobilityPreviewData* PreviewProcessor::previewData(uint32_t id) const {
  auto it = previewDataDictionary_.find(id);
  return it == previewDataDictionary_.end() ? nullptr : &it->second;
}

// Appends to dest without clearing it, so pass an empty vector. The expanded buffer is handed over
// by TWI_ExpandPreviewRLE and released here with free, which accepts null.
bool PreviewProcessor::DecompressRLEWindow(const std::vector<uint8_t>& coded, std::vector<uint8_t>* dest) {
  uint8_t* out = nullptr;
  uint32_t n = 0;
  int ok = TWI_ExpandPreviewRLE(coded.data(), uint32_t(coded.size()), &out, &n);
  if (ok && out) dest->insert(dest->end(), out, out + n);
  std::free(out);
  if (!ok) SDK_LOG(2, "Fail to malloc for pDes");
  return ok != 0;
}

// Does nothing without a window or a reassembly entry. The compressed bytes stay in the entry
// afterwards; cleanPreviewDataBufferFromDictionary releases them.
void PreviewProcessor::setPreviewBitmap_BeforeDecompression(const AppWindowInfoPtr& w, bool diffImage) {
  if (!w) return;
  const TwiPreviewMap::Entry* e = reassembly_.find(w->hostID);
  if (!e) return;
  SDK_LOG(5, "Compressed bitmap for HostId:%lu Decompressing the bitmap.", static_cast<unsigned long>(w->hostID));
  std::vector<uint8_t> decoded;
  // A failed expansion leaves the picture empty: a corrupt preview.
  DecompressRLEWindow(e->data, &decoded);
  setPreviewBitmap_AfterDecompression(w, decoded, diffImage);
}

void PreviewProcessor::stopRefresh(const AppWindowInfoPtr& w) {
  if (!w) return;
  w->stopPreview();
  w->setPreviewTimeStamp(std::nullopt);
}

// Builds the picture and hands it to the window, or stops that window's refresh when the data does
// not fit. Without a window there is no entry either: a full picture is then decoded and dropped.
void PreviewProcessor::setPreviewBitmap_AfterDecompression(const AppWindowInfoPtr& w, const std::vector<uint8_t>& d,
                                                           bool diffImage) {
  MobilityPreviewData* e = nullptr;
  if (w) {
    auto it = previewDataDictionary_.find(w->hostID);
    if (it != previewDataDictionary_.end()) e = &it->second;
  }
  std::optional<platform::Image> image;
  if (diffImage) {
    // When the window's counter calls for it, the kept picture and this difference are both given
    // up, though the refresh is not stopped here. The next full picture resets the counter below.
    if (w && w->checkPreviewDiffCounter()) {
      cleanCurrentPreviewDataFromDictionary(w->hostID);
      return;
    }
    // A difference holds only changed bits, so without the kept picture there is nothing to apply
    // it to.
    if (!e || e->currentPreviewData.empty()) {
      stopRefresh(w);
      return;
    }
    SDK_LOG(6, "Start Processing bitmap data for diff preview");
    image = createPreviewBitmap(&e->currentPreviewData, &d, e);
    SDK_LOG(4, "End Processing bitmap data for diff preview");
  } else {
    SDK_LOG(6, "Start Processing bitmap data for preview");
    image = createPreviewBitmap(&d, nullptr, e);
    SDK_LOG(6, "End Processing bitmap data for preview");
  }
  if (!image) {
    SDK_LOG(2, "Preview data is corrupted, stop updating preview");
    stopRefresh(w);
    return;
  }
  if (!w) return;
  SDK_LOG(6, "Attampt to refresh preview in UI");
  // Image and time stamp are set before the notification goes out, so its observers read the new
  // ones.
  w->setPreviewImage(std::make_shared<const platform::Image>(std::move(*image)));
  if (!diffImage) w->resetPreviewDiffCounter();
  w->setPreviewTimeStamp(Seamless_now());
  AppWindowInfoPtr record = w;
  platform::NotificationCenter::defaultCenter().postOnMain(ZOXNot_UpdateWindowPreview, this,
                                                           {{"AppWindowInfo", record}});
}

// Exactly one buffer carries a header: diff if given, otherwise base. With diff, base is the kept
// picture, already converted, top row first and without a header. Returns nothing on any mismatch.
std::optional<platform::Image> PreviewProcessor::createPreviewBitmap(const std::vector<uint8_t>* base,
                                                                     const std::vector<uint8_t>* diff,
                                                                     MobilityPreviewData* e) {
  const std::vector<uint8_t>* s = diff ? diff : base;
  if (!s) return std::nullopt;
  if (s->size() <= kHeaderBytes) {
    SDK_LOG(6, "Invalid preview data: [imageNSData length] <= 52");
    return std::nullopt;
  }
  uint32_t w = base::loadLe32(s->data() + 4), h = base::loadLe32(s->data() + 8);
  SDK_LOG(6, "Preview bitmap width: %u, height: %u", w, h);
  if (w == 0 || h == 0) {
    SDK_LOG(6, "Invalid preview data: width == 0 || height == 0");
    return std::nullopt;
  }
  // A picture of 2 by 3 has 24 bytes of pixels, so the buffer must hold exactly kHeaderBytes + 24:
  // shorter and longer ones are both refused.
  uint64_t size = uint64_t(w) * 4 * h;
  // Computed in 64 bits: a width and height whose product overflows 32 bits
  // fail here instead of passing with a wrapped size.
  if (size + kHeaderBytes != s->size() || size > uint64_t(INT32_MAX)) {
    SDK_LOG(6, "Invalid preview dataSize: %llu, [imageNSData length]: %lu", static_cast<unsigned long long>(size),
            static_cast<unsigned long>(s->size()));
    return std::nullopt;
  }
  // The kept picture must have the same width, height and byte count, or the XOR would mix
  // unrelated pixels. On a mismatch it is dropped too, so later differences do not build on it.
  if (diff && (!e || w != e->currentPreviewWidth || h != e->currentPreviewHeight || !base ||
               base->size() != size)) {
    SDK_LOG(6, "Invalid diff preview data with incorrect width and/or height!");
    if (e) e->currentPreviewData.clear();
    return std::nullopt;
  }
  const size_t row = size_t(w) * 4;
  const uint8_t* pixels = s->data() + kHeaderBytes;
  platform::Image out;
  out.width = int(w);
  out.height = int(h);
  if (diff && e && base == &e->currentPreviewData) {
    // The reference is the entry's own: the new picture is made over it in
    // place (each output row reads only its own reference row), then copied
    // once into the image (a copy costs less than a cleared buffer written
    // again).
    SDK_LOG(6, "Begain process the raw bitmap data");
    SDK_LOG(6, "Begin apply diff bitmap data to preview");
    uint8_t* ref = e->currentPreviewData.data();
    for (uint32_t i = 0; i < h; ++i) {
      // The host sends the bottom row first: with 3 rows, incoming row 0 goes to row 2. The kept
      // picture is already top row first, so reference and output are the same row.
      uint8_t* at = ref + size_t(h - 1 - i) * row;
      convertPreviewRow(at, pixels + size_t(i) * row, at, w);
    }
    SDK_LOG(6, "End process the raw bitmap data");
    SDK_LOG(6, "End apply diff bitmap data to preview");
    SDK_LOG(6, "Begin create UIImage from bitmap data");
    SDK_LOG(6, "End create UIImage from bitmap data");
    e->currentPreviewWidth = w;
    e->currentPreviewHeight = h;
    // A copy, because the entry must keep its own bytes for the next difference while the image
    // goes to the window.
    out.rgba = e->currentPreviewData;
    return out;
  }
  SDK_LOG(6, "Begain process the raw bitmap data");
  if (diff) SDK_LOG(6, "Begin apply diff bitmap data to preview");
  out.rgba.resize(size_t(size));
  uint8_t* p = out.rgba.data();
  for (uint32_t i = 0; i < h; ++i) {
    const size_t at = size_t(h - 1 - i) * row;
    // A full picture passes no reference, so its colours are only reordered.
    convertPreviewRow(p + at, pixels + size_t(i) * row, diff ? base->data() + at : nullptr, w);
  }
  SDK_LOG(6, "End process the raw bitmap data");
  if (diff) SDK_LOG(6, "End apply diff bitmap data to preview");
  SDK_LOG(6, "Begin create UIImage from bitmap data");
  SDK_LOG(6, "End create UIImage from bitmap data");
  // Kept with its size, as the next difference is checked against both.
  if (e) {
    e->currentPreviewData = out.rgba;
    e->currentPreviewWidth = w;
    e->currentPreviewHeight = h;
  }
  return out;
}

std::optional<platform::Image> PreviewProcessor::decodeIconBitmap(const uint8_t* bytes, uint32_t w, uint32_t h) {
  // The product is taken in 64 bits and limited to 2^24 pixels: 4096 by 4096 passes, one more row
  // does not. The length of bytes cannot be checked here, so the caller must supply w * h * 4 of
  // them.
  if (!bytes || w == 0 || h == 0 || uint64_t(w) * h > (uint64_t(1) << 24)) return std::nullopt;
  platform::Image out{int(w), int(h)};
  const size_t row = size_t(w) * 4;
  for (uint32_t i = 0; i < h; ++i) {
    const uint8_t* src = bytes + size_t(i) * row;
    uint8_t* dst = out.rgba.data() + size_t(h - 1 - i) * row;
    for (uint32_t j = 0; j < w; ++j, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      // An icon keeps the alpha it came with, unlike a preview, which is made opaque. The rows are
      // turned over in the same way.
      dst[3] = src[3];
    }
  }
  return out;
}

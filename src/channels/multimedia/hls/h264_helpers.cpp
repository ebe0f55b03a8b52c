/*
 * Tells the frame type of H.264 samples, splits Annex B buffers into units, and appends received
 * samples to a dump file. Both describeNalUnit and getSliceType read two Exp-Golomb codes behind
 * the NAL header, the second starting at the bit count that H264ReadUE returned for the first. The
 * dump functions share one open file under gDumpLock; a new path switches it and closeSampleFile
 * ends it.
 */
#include "channels/multimedia/hls/h264_helpers.h"

#include <cstring>

#include <cstdio>
#include <mutex>

uint32_t H264ReadUE(const uint8_t* bytes, size_t length, uint32_t startBit, uint32_t* value) {
  const uint64_t bits = uint64_t(length) * 8;
  auto bit = [&](uint64_t k) { return (bytes[k / 8] >> (7 - k % 8)) & 1; };
  uint64_t k = startBit;
  uint32_t zeros = 0;
  while (true) {
    if (k >= bits) return 0;
    if (bit(k)) break;
    if (++zeros > 31) return 0;  // 2^32 - 1 + b no longer fits
    ++k;
  }
  ++k;
  if (k + zeros > bits) return 0;
  uint64_t b = 0;
  for (uint32_t i = 0; i < zeros; ++i) b = (b << 1) | bit(k + i);
  // The bits 00101 give two zeros, then the marker bit, then b = 1: the value is 4 - 1 + 1 = 4,
  // and 2 * 2 + 1 = 5 bits were used.
  if (value) *value = uint32_t((uint64_t(1) << zeros) - 1 + b);
  return 2 * zeros + 1;
}

namespace {
// The start code's length at p (3 or 4), 0 when none begins there.
size_t startCodeAt(const uint8_t* p, size_t left) {
  if (left >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
  if (left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
  return 0;
}
}  // namespace

size_t H264FileParser::getNextNalUnit(uint8_t* out, size_t capacity) {
  if (ended_ || left_ == 0) {
    ended_ = true;
    return 0;
  }
  // The last unit has no start code behind it, so it takes everything left. The search begins
  // after this unit's own code, or it would find itself and return an empty unit.
  size_t size = left_;
  if (size_t code = startCodeAt(at_, left_))
    for (size_t i = code; i < left_; ++i)
      if (startCodeAt(at_ + i, left_ - i)) {
        size = i;
        break;
      }
  // This throws before any position moves, so the caller can ask for the same unit again with a
  // larger buffer.
  if (size > capacity) throw std::length_error("H.264 NAL unit larger than the buffer");
  if (size == left_) ended_ = true;
  std::memcpy(out, at_, size);
  at_ += size;
  left_ -= size;
  return size;
}

H264NalDescription describeNalUnit(const uint8_t* bytes, size_t length) {
  static const char* kUnits[] = {"S", "?", "?", "?", "IDR", "SEI", "SPS", "PPS"};
  static const char* kSlices[] = {"P", "B", "I", "SP", "SI"};
  H264NalDescription d;
  size_t code = bytes ? startCodeAt(bytes, length) : 0;
  if (!bytes || code >= length) return d;
  const uint8_t* nal = bytes + code;
  size_t left = length - code;
  d.refIdc = (nal[0] >> 5) & 3;
  d.unitType = nal[0] & 0x1f;
  const char* unit = d.unitType >= 1 && d.unitType <= 8 ? kUnits[d.unitType - 1] : "?";
  const char* slice = "";
  if (d.unitType == 1 || d.unitType == 5) {
    uint32_t firstMb = 0, type = 0;
    uint32_t used = H264ReadUE(nal + 1, left - 1, 0, &firstMb);
    // Slice types 5 to 9 name the same kinds as 0 to 4, so type 7 gives 7 % 5 = 2, "I".
    if (used && H264ReadUE(nal + 1, left - 1, used, &type) && type < 10) {
      d.sliceType = int(type);
      slice = kSlices[type % 5];
    }
  }
  d.text = std::string(unit) + " " + slice + " (" + std::to_string(d.unitType) + ")";
  return d;
}

int32_t getSliceType(const uint8_t* bytes, size_t length) {
  static constexpr int32_t kTypes[10] = {1, 2, 0, 1, 0, 1, 2, 0, 1, 0};
  if (!bytes) return kFrameTypeI;
  size_t i = 0;
  while (i + 1 < length) {
    if (bytes[i] != 0x01) {
      ++i;
      continue;
    }
    // The mask leaves out bit 2, so types 1 and 5 both pass: 0x41 and 0x65 give 0x01, while an SPS
    // header 0x67 gives 0x03 and is passed over.
    if ((bytes[i + 1] & 0x1B) != 0x01) {
      i += 2;
      continue;
    }
    const uint8_t* slice = bytes + i + 2;
    size_t left = length - i - 2;
    uint32_t firstMb = 0, sliceType = 0;
    uint32_t used = H264ReadUE(slice, left, 0, &firstMb);
    if (!used || !H264ReadUE(slice, left, used, &sliceType)) return kFrameTypeI;
    return sliceType < 10 ? kTypes[sliceType] : kFrameTypeI;
  }
  return kFrameTypeI;
}

const char* sliceTypeToString(int32_t frameType) {
  switch (frameType) {
    case kFrameTypeI: return "I";
    case kFrameTypeP: return "P";
    case kFrameTypeB: return "B";
    default: return "unknown";
  }
}

namespace {
std::mutex gDumpLock;
FILE* gDump = nullptr;
std::string gDumpPath;

// Callers hold gDumpLock. The file stays open between records, and a failed open leaves no path
// behind, so the next record tries again.
FILE* dumpFile(const std::string& path) {
  if (gDump && gDumpPath == path) return gDump;
  if (gDump) std::fclose(gDump);
  gDump = std::fopen(path.c_str(), "ab");
  gDumpPath = gDump ? path : std::string();
  return gDump;
}
}  // namespace

bool appendSampleToFile(const std::string& path, uint32_t minor, const _DADAZ_MEDIA_SAMPLE& info,
                        const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(gDumpLock);
  FILE* f = dumpFile(path);
  if (!f) return false;
  std::fprintf(f, "sample minor=%u start=%lld stop=%lld flags=0x%x bytes=%zu\n", unsigned(minor),
               static_cast<long long>(info.StartTime), static_cast<long long>(info.StopTime),
               unsigned(info.SamplePropertyFlags), size);
  if (size && std::fwrite(data, 1, size, f) != size) return false;
  std::fputc('\n', f);
  return std::fflush(f) == 0;
}

bool appendSampleRefToFile(const std::string& path, uint32_t minor, uint32_t referenceId) {
  std::lock_guard<std::mutex> lock(gDumpLock);
  FILE* f = dumpFile(path);
  if (!f) return false;
  std::fprintf(f, "ref minor=%u id=%u\n", unsigned(minor), unsigned(referenceId));
  return std::fflush(f) == 0;
}

bool appendSeekCmdToFile(const std::string& path, uint32_t minor, uint32_t referenceId, int64_t position) {
  std::lock_guard<std::mutex> lock(gDumpLock);
  FILE* f = dumpFile(path);
  if (!f) return false;
  std::fprintf(f, "seek minor=%u id=%u position=%lld\n", unsigned(minor), unsigned(referenceId),
               static_cast<long long>(position));
  return std::fflush(f) == 0;
}

void closeSampleFile() {
  std::lock_guard<std::mutex> lock(gDumpLock);
  if (gDump) std::fclose(gDump);
  gDump = nullptr;
  gDumpPath.clear();
}

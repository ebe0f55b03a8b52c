#pragma once
// What the stream writer reads of an H.264 sample (the frame type of its
// first coded slice), and a debugging dump of received samples.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "channels/multimedia/mm_wire.h"

// Reads one unsigned Exp-Golomb code of bytes[0, length) at startBit (bit 0
// is the top bit of the first byte). The bits it took, or 0 when the code
// runs past the end or its value would not fit 32 bits.
uint32_t H264ReadUE(const uint8_t* bytes, size_t length, uint32_t startBit, uint32_t* value);

// Splits an Annex B buffer into its NAL units, each with its own start
// code (00 00 01 or 00 00 00 01). Nothing in the product calls it.
class H264FileParser {
 public:
  H264FileParser(const uint8_t* bytes, size_t length) : at_(bytes), left_(bytes ? length : 0) {}
  virtual ~H264FileParser() = default;
  // Copies the next unit into out (capacity bytes); its size, 0 at the end.
  // A unit larger than out throws std::length_error rather than being cut.
  virtual size_t getNextNalUnit(uint8_t* out, size_t capacity);

 private:
  const uint8_t* at_;
  size_t left_;
  bool ended_ = false;
};

// A NAL unit (with or without its start code) described: nal_ref_idc,
// nal_unit_type, a slice's type (-1 otherwise) and "%s %s (%d)": the
// unit's name, the slice type's name and the type number.
struct H264NalDescription {
  int refIdc = 0, unitType = 0, sliceType = -1;
  std::string text;
};
H264NalDescription describeNalUnit(const uint8_t* bytes, size_t length);

enum : int32_t { kFrameTypeI = 0, kFrameTypeP = 1, kFrameTypeB = 2 };
// The frame type of the first coded slice; I when none is found or its
// header cannot be read.
int32_t getSliceType(const uint8_t* bytes, size_t length);
const char* sliceTypeToString(int32_t frameType);

// Sample dump, for debugging: each record is a line of text followed by
// the sample's bytes. Nothing in the product calls it.
bool appendSampleToFile(const std::string& path, uint32_t minor, const _DADAZ_MEDIA_SAMPLE& info,
                        const uint8_t* data, size_t size);
bool appendSampleRefToFile(const std::string& path, uint32_t minor, uint32_t referenceId);
bool appendSeekCmdToFile(const std::string& path, uint32_t minor, uint32_t referenceId, int64_t position);
void closeSampleFile();

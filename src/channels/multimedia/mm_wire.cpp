// The multimedia wire records, read and written field by field.

#include "channels/multimedia/mm_wire.h"

#include <cstring>

#include "base/bytes.h"

// Turns the protocol's records into structs and back, at fixed byte offsets and in little-endian
// order whatever the machine's own layout. The larger records are built from the GUID routines,
// and each routine returns the record's wire size. None of them checks a length or a value:
// callers such as the payload parser collect the full record first and judge its fields
// afterwards. The media identifiers compared elsewhere by value are also built here.
const uint32_t kDadazCapabilitySize[8] = {4, 4, 0, 1, 1, 1, 2, 1};

namespace {
constexpr uint8_t kMediaTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The copy does not check its length, so d4 must hold no more than the 8 bytes of Data4.
_DADAZ_GUID guid(uint32_t d1, uint16_t d2, uint16_t d3, std::initializer_list<uint8_t> d4) {
  _DADAZ_GUID g;
  g.Data1 = d1;
  g.Data2 = d2;
  g.Data3 = d3;
  std::copy(d4.begin(), d4.end(), g.Data4);
  return g;
}
}  // namespace

// Only Data1 varies, so two results are equal exactly when their codes are.
_DADAZ_GUID DadazSubtype(uint32_t fourccOrTag) {
  _DADAZ_GUID g;
  g.Data1 = fourccOrTag;
  g.Data2 = 0x0000;
  g.Data3 = 0x0010;
  std::memcpy(g.Data4, kMediaTail, 8);
  return g;
}

// The low byte is the first character: 'v' is 0x76 and 's' is 0x73, as DadazFourCC packs them.
// These constants are set by function calls, so static initialisers in other source files should
// not count on them.
const _DADAZ_GUID kDadazMajorVideo = DadazSubtype(0x73646976);
const _DADAZ_GUID kDadazMajorAudio = DadazSubtype(0x73647561);
const _DADAZ_GUID kDadazFormatVideoInfo = guid(0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A});
const _DADAZ_GUID kDadazFormatVideoInfo2 = guid(0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA});
const _DADAZ_GUID kDadazFormatWaveEx = guid(0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A});
const _DADAZ_GUID kDadazCaptureTheora = guid(0xD124B2B1, 0x8968, 0x4AE8, {0xB2, 0x88, 0xFE, 0x16, 0xEA, 0x34, 0xB0, 0xCE});

// The first three fields are integers and get byte-swapped where needed, while Data4 is plain
// bytes and keeps its order. A Data1 of 0x05589F80 arrives as 80 9F 58 05.
size_t nuxi_in_DADAZ_GUID(const uint8_t* p, _DADAZ_GUID* out) {
  out->Data1 = base::loadLe32(p);
  out->Data2 = base::loadLe16(p + 4);
  out->Data3 = base::loadLe16(p + 6);
  std::memcpy(out->Data4, p + 8, 8);
  return kDadazGuidSize;
}
size_t nuxi_out_DADAZ_GUID(const _DADAZ_GUID& in, uint8_t* p) {
  base::storeLe32(p, in.Data1);
  base::storeLe16(p + 4, in.Data2);
  base::storeLe16(p + 6, in.Data3);
  std::memcpy(p + 8, in.Data4, 8);
  return kDadazGuidSize;
}

// Three 16-byte GUIDs fill bytes 0 to 47 and four 32-bit words follow, 64 bytes in all.
size_t nuxi_in_DADAZ_MEDIA_PROPERTY_TYPE(const uint8_t* p, _DADAZ_MEDIA_PROPERTY_TYPE* out) {
  nuxi_in_DADAZ_GUID(p, &out->MajorMediaType);
  nuxi_in_DADAZ_GUID(p + 16, &out->MinorMediaType);
  nuxi_in_DADAZ_GUID(p + 32, &out->MediaFormatType);
  out->MediaFormatByteCount = base::loadLe32(p + 48);
  out->FixedSizeSamples = base::loadLe32(p + 52);
  out->TemporalCompression = base::loadLe32(p + 56);
  out->SampleByteCount = base::loadLe32(p + 60);
  return kDadazPropertyTypeSize;
}
size_t nuxi_out_DADAZ_MEDIA_PROPERTY_TYPE(const _DADAZ_MEDIA_PROPERTY_TYPE& in, uint8_t* p) {
  nuxi_out_DADAZ_GUID(in.MajorMediaType, p);
  nuxi_out_DADAZ_GUID(in.MinorMediaType, p + 16);
  nuxi_out_DADAZ_GUID(in.MediaFormatType, p + 32);
  base::storeLe32(p + 48, in.MediaFormatByteCount);
  base::storeLe32(p + 52, in.FixedSizeSamples);
  base::storeLe32(p + 56, in.TemporalCompression);
  base::storeLe32(p + 60, in.SampleByteCount);
  return kDadazPropertyTypeSize;
}

size_t nuxi_in_DADAZ_MEDIA_PROPERTY_ALLOCATOR(const uint8_t* p, _DADAZ_MEDIA_PROPERTY_ALLOCATOR* out) {
  out->BufferCount = base::loadLe32(p);
  out->BufferByteCount = base::loadLe32(p + 4);
  out->AlignmentByteCount = base::loadLe32(p + 8);
  out->PrefixByteCount = base::loadLe32(p + 12);
  return kDadazAllocatorSize;
}

// The payload parser collects this record in its 32-byte fixed buffer, so the record cannot grow
// unless that buffer does. ByteCount is passed on as received.
size_t nuxi_in_DADAZ_MEDIA_SAMPLE(const uint8_t* p, _DADAZ_MEDIA_SAMPLE* out) {
  out->TypeSpecificFlags = base::loadLe32(p);
  out->SamplePropertyFlags = base::loadLe32(p + 4);
  // The cast to signed keeps negative times: eight bytes of 0xFF read as -1.
  out->StartTime = int64_t(base::loadLe64(p + 8));
  out->StopTime = int64_t(base::loadLe64(p + 16));
  out->StreamType = base::loadLe32(p + 24);
  out->ByteCount = base::loadLe32(p + 28);
  return kDadazMediaSampleSize;
}
// Offsets must match the reader above. MMVD_Cmd_Transmit gives it a buffer of exactly
// kDadazMediaSampleSize bytes.
size_t nuxi_out_DADAZ_MEDIA_SAMPLE(const _DADAZ_MEDIA_SAMPLE& in, uint8_t* p) {
  base::storeLe32(p, in.TypeSpecificFlags);
  base::storeLe32(p + 4, in.SamplePropertyFlags);
  base::storeLe64(p + 8, uint64_t(in.StartTime));
  base::storeLe64(p + 16, uint64_t(in.StopTime));
  base::storeLe32(p + 24, in.StreamType);
  base::storeLe32(p + 28, in.ByteCount);
  return kDadazMediaSampleSize;
}

// Edges are signed, so 0xFFFFFFF6 reads as -10.
size_t nuxi_in_DADAZ_RECT(const uint8_t* p, _DADAZ_RECT* out) {
  out->Left = int32_t(base::loadLe32(p));
  out->Top = int32_t(base::loadLe32(p + 4));
  out->Right = int32_t(base::loadLe32(p + 8));
  out->Bottom = int32_t(base::loadLe32(p + 12));
  return kDadazRectSize;
}

// Length is stored as given, with nothing added for the header. Flags land in byte 3, where
// morePackets() tests bit 0 on received packets.
size_t nuxi_out_packet_header(uint16_t length, uint8_t command, uint8_t flags, uint8_t* p) {
  base::storeLe16(p, length);
  p[2] = command;
  p[3] = flags;
  return kMmvdPacketHeaderSize;
}

#pragma once
// The multimedia protocol on "DADAZ  ": packet header, command codes, status
// codes, media identifiers and the wire records. Every record crosses the
// wire little-endian and packed; the nuxi_in_* / nuxi_out_* routines read and
// write one record field by field and return its byte count.

#include <cstddef>
#include <cstdint>

// Host to client (byte 2 of the packet).
enum : uint8_t {
  MMVD_CMD_BIND_REQUEST = 0,
  MMVD_CMD_BIND_COMMIT = 1,
  MMVD_CMD_CREATE_CONTEXT = 2,
  MMVD_CMD_UPDATE_CONTEXT = 3,
  MMVD_CMD_DESTROY_CONTEXT = 4,
  MMVD_CMD_TRANSMIT = 5,
  MMVD_CMD_CONTROL = 6,
};
// Client to host.
enum : uint8_t {
  MMVD_CMD_BIND_RESPONSE = 0x80,
  MMVD_CMD_CREATE_CONTEXT_RESPONSE = 0x81,
  MMVD_CMD_CONTEXT_STATUS = 0x82,
  MMVD_CMD_C2H_TRANSMIT = 0x85,
  MMVD_CMD_CREATE_CONTEXT_RESPONSE_EX = 0x86,
  MMVD_CMD_C2H_CONTROL = 0x87,
};
constexpr uint8_t kMmvdMorePackets = 0x01;  // flags bit 0
constexpr size_t kMmvdPacketHeaderSize = 4;

// Status codes (32-bit on the wire).
enum : uint32_t {
  DADAZ_S_OK = 0x00000000,
  DADAZ_S_SESSION_DISCONNECT = 0x00040000,
  DADAZ_S_SESSION_RECONNECT = 0x00040001,
  DADAZ_S_END_OF_STREAM = 0x00040002,
  DADAZ_S_BUFFERING_STARTED = 0x00040003,
  DADAZ_S_BUFFERING_STOPPED = 0x00040004,
  DADAZ_E_NOTIMPL = 0x80004001,
  DADAZ_E_NOINTERFACE = 0x80004002,
  DADAZ_E_POINTER = 0x80004003,
  DADAZ_E_ABORT = 0x80004004,
  DADAZ_E_FAIL = 0x80004005,
  DADAZ_E_UNEXPECTED = 0x8000FFFF,
  DADAZ_E_HANDLE = 0x80070006,
  DADAZ_E_OUTOFMEMORY = 0x8007000E,
  DADAZ_E_INVALIDARG = 0x80070057,
};

// Bind capabilities.
enum : uint32_t {
  DADAZ_CAPABILITY_MEDIA_STREAM_SECONDS_TO_BUFFER = 0,
  DADAZ_CAPABILITY_MAJOR_MEDIA_TYPE_SUPPORT = 1,
  DADAZ_CAPABILITY_C2H_MEDIA_STREAMS = 3,
  DADAZ_CAPABILITY_C2H_CONTROL = 4,
  DADAZ_CAPABILITY_FLOW_CONTROL_V3 = 5,
  DADAZ_CAPABILITY_MULTICAST = 6,
  DADAZ_CAPABILITY_SEEK = 7,
};
// Data bytes of capability types 0..7.
extern const uint32_t kDadazCapabilitySize[8];

// Create-context properties.
enum : uint32_t {
  DADAZ_TYPE_MEDIA_PROPERTY_ALLOCATOR = 0,
  DADAZ_TYPE_MEDIA_PROPERTY_TYPE = 1,
  DADAZ_TYPE_MEDIA_PROPERTY_PRIORITY = 2,
  DADAZ_TYPE_MEDIA_PROPERTY_DEVICE = 3,
  DADAZ_TYPE_MEDIA_PROPERTY_PREROLL_AMOUNT = 4,
  DADAZ_TYPE_MEDIA_PROPERTY_FILENAME = 5,
  DADAZ_TYPE_MEDIA_PROPERTY_SEGMENT = 6,
  DADAZ_TYPE_MEDIA_PROPERTY_CHARACTERISTICS = 7,
};

// Control elements.
enum : uint32_t {
  DADAZ_TYPE_MEDIA_CONTROL_PLAY = 0,
  DADAZ_TYPE_MEDIA_CONTROL_PAUSE = 1,
  DADAZ_TYPE_MEDIA_CONTROL_STOP = 2,
  DADAZ_TYPE_MEDIA_CONTROL_FLUSH = 3,
  DADAZ_TYPE_MEDIA_CONTROL_END_OF_STREAM = 4,
  DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_PARENT = 5,
  DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_POSITION = 6,
  DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_CLIPPING = 7,
  DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_SEAMLESS = 8,
  DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_SCALING = 9,
  DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_SCROLLING = 10,
  DADAZ_TYPE_MEDIA_CONTROL_AUDIO_VOLUME = 11,
  DADAZ_TYPE_MEDIA_CONTROL_AUDIO_BALANCE = 12,
  DADAZ_TYPE_MEDIA_CONTROL_SAMPLE_ACK = 13,
  DADAZ_TYPE_MEDIA_CONTROL_SEEK = 14,
};

struct _DADAZ_GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0, Data3 = 0;
  uint8_t Data4[8] = {};
  bool operator==(const _DADAZ_GUID&) const = default;
};
// {XXXXXXXX-0000-0010-8000-00AA00389B71} of a FourCC or a wave format tag.
_DADAZ_GUID DadazSubtype(uint32_t fourccOrTag);
constexpr uint32_t DadazFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
extern const _DADAZ_GUID kDadazMajorVideo;        // "vids"
extern const _DADAZ_GUID kDadazMajorAudio;        // "auds"
extern const _DADAZ_GUID kDadazFormatVideoInfo;   // video-info header
extern const _DADAZ_GUID kDadazFormatVideoInfo2;  // its version 2
extern const _DADAZ_GUID kDadazFormatWaveEx;      // wave-format-ex
extern const _DADAZ_GUID kDadazCaptureTheora;     // capture subtype beside H264

struct _DADAZ_MEDIA_PROPERTY_TYPE {
  _DADAZ_GUID MajorMediaType, MinorMediaType, MediaFormatType;
  uint32_t MediaFormatByteCount = 0;
  uint32_t FixedSizeSamples = 0;
  uint32_t TemporalCompression = 0;
  uint32_t SampleByteCount = 0;
};
struct _DADAZ_MEDIA_PROPERTY_ALLOCATOR {
  uint32_t BufferCount = 0, BufferByteCount = 0, AlignmentByteCount = 0, PrefixByteCount = 0;
};
struct _DADAZ_MEDIA_SAMPLE {
  uint32_t TypeSpecificFlags = 0;
  uint32_t SamplePropertyFlags = 0;
  int64_t StartTime = 0;  // 100 ns
  int64_t StopTime = 0;
  uint32_t StreamType = 0;  // 0 media sample
  uint32_t ByteCount = 0;
};
struct _DADAZ_RECT {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

constexpr size_t kDadazGuidSize = 16;
constexpr size_t kDadazPropertyTypeSize = 64;
constexpr size_t kDadazAllocatorSize = 16;
constexpr size_t kDadazMediaSampleSize = 32;
constexpr size_t kDadazRectSize = 16;
constexpr size_t kMmvdElementHeaderSize = 8;
// The largest element of a create-context or control command the client
// takes, header included: room for any format block or content address, and
// a bound on what a host's length field can make the client allocate.
constexpr uint32_t kMmvdMaxElementLength = 64 * 1024;
// The largest media sample the client takes: well above any frame the
// rendered streams carry.
constexpr uint32_t kMmvdMaxSampleBytes = 16 * 1024 * 1024;

// Readers need the record's byte count at p; writers write it there.
size_t nuxi_in_DADAZ_GUID(const uint8_t* p, _DADAZ_GUID* out);
size_t nuxi_out_DADAZ_GUID(const _DADAZ_GUID& in, uint8_t* p);
size_t nuxi_in_DADAZ_MEDIA_PROPERTY_TYPE(const uint8_t* p, _DADAZ_MEDIA_PROPERTY_TYPE* out);
size_t nuxi_out_DADAZ_MEDIA_PROPERTY_TYPE(const _DADAZ_MEDIA_PROPERTY_TYPE& in, uint8_t* p);
size_t nuxi_in_DADAZ_MEDIA_PROPERTY_ALLOCATOR(const uint8_t* p, _DADAZ_MEDIA_PROPERTY_ALLOCATOR* out);
size_t nuxi_in_DADAZ_MEDIA_SAMPLE(const uint8_t* p, _DADAZ_MEDIA_SAMPLE* out);
size_t nuxi_out_DADAZ_MEDIA_SAMPLE(const _DADAZ_MEDIA_SAMPLE& in, uint8_t* p);
size_t nuxi_in_DADAZ_RECT(const uint8_t* p, _DADAZ_RECT* out);
size_t nuxi_out_packet_header(uint16_t length, uint8_t command, uint8_t flags, uint8_t* p);

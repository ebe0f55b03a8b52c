#pragma once
// Table-driven ASN.1 codec: BER in (definite and indefinite lengths), DER out.
// A template is a constant array of entries; a value table of pointers, indexed
// by the entries, says where each component's value lives.

#include <cstddef>
#include <cstdint>

#include "crypto/toolkit/item.h"

enum : uint32_t {
  kCkAsnAny = 0x102,
  kCkAsnEnd = 0x103,
  kCkAsnOptional = 0x200,
  kCkAsnOf = 0x400,
  kCkAsnOwnList = 0x1000,  // implicitly tagged SEQUENCE: opens its own component list
  kCkAsnSetList = 0x2000,  // with kCkAsnOwnList: a SET, sorted when encoded
  kCkAsnSegmented = 0x4000,
};

// Codec codes.
enum : int {
  kCkAsnTruncated = 2048,
  kCkAsnBadContent = 2049,
  kCkAsnOverflow = 2050,
  kCkAsnNoMemory = 2051,
  kCkAsnCannotEncode = 2052,
  kCkAsnMissing = 2053,
  kCkAsnLengthMismatch = 2054,
  kCkAsnUnexpectedTag = 2055,
  kCkAsnSegmentedInput = 2056,
  kCkAsnAbsentValue = 2057,
  kCkScratchNoMemory = 600,
};

// Indefinite lengths nest at most this deep; host input can reach the limit,
// so it is an error rather than unbounded recursion.
constexpr int kCkAsnMaxNesting = 32;

struct CkAsnElement {
  uint8_t identifier;
  const uint8_t* afterIdentifier;
  void* context;
  const uint8_t* content;
  uint32_t contentLength;
  const uint8_t* element;
  uint32_t elementLength;
};

struct CkAsnEncoder;
using CkAsnDecodeFn = int (*)(const CkAsnElement* element, void* slot);
using CkAsnEncodeFn = int (*)(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t* highTag, void* slot);

struct CkAsnEntry {
  uint32_t kind;
  CkAsnDecodeFn decode;
  CkAsnEncodeFn encode;
  int32_t valueIndex;
  const char* name;
};

// Value of an OF entry when encoding: one slot per repetition of the unit
// that follows the entry.
struct CkAsnOfList {
  size_t count;
  void* const* slots;
};

struct CkAsnSink {
  int (*write)(void* context, const uint8_t* bytes, size_t length);
  void* context;
};

struct CkAsnOutput {
  uint8_t* buffer = nullptr;  // from CkMalloc; the caller frees it
  uint32_t length = 0;
};

// The slot value that makes the decoder skip a component.
void* CkAsnSkipMarker();

int CkAsnDecode(const CkAsnEntry* tmpl, void* context, const uint8_t* input, size_t inputLength, void* const* values,
                size_t* consumed);
int CkAsnEncodeNew(const CkAsnEntry* tmpl, void* const* values, CkAsnOutput* output);
int CkAsnEncodeTo(const CkAsnEntry* tmpl, void* const* values, const CkAsnSink* sink);
int CkAsnToToolkitCode(int code);

// Used by encode routines: appends one primitive element (identifier, content).
int CkAsnAddPrimitive(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t* content, size_t length);

// Handlers. Raw content and unsigned integers use a CkItem slot; the 16-bit
// integer a CkAsnUint16 slot.
struct CkAsnUint16 {
  uint16_t value = 0;
  uint32_t present = 0;
};
int CkAsnDecodeRaw(const CkAsnElement* element, void* slot);
int CkAsnEncodeRaw(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t* highTag, void* slot);
int CkAsnDecodeUnsigned(const CkAsnElement* element, void* slot);
int CkAsnEncodeUnsigned(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t* highTag, void* slot);
int CkAsnDecodeUint16(const CkAsnElement* element, void* slot);
int CkAsnEncodeUint16(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t* highTag, void* slot);
int CkAsnDecodeBoolean(const CkAsnElement* element, void* slot);  // slot: uint32_t
int CkAsnEncodeBoolean(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t* highTag, void* slot);
int CkAsnDecodeNull(const CkAsnElement* element, void* slot);  // slot: uint32_t presence flag
int CkAsnEncodeNull(CkAsnEncoder* encoder, uint32_t itemKind, const uint8_t* highTag, void* slot);

// The toolkit's two templates. AlgorithmIdentifier values: {CkItem* oid,
// CkItem* parameters (pre-encoded element)}. DHParameter values: {CkItem*
// prime, CkItem* base, CkAsnUint16* privateValueLength or null}.
extern const CkAsnEntry CkAsnAlgorithmIdentifierTemplate[];
extern const CkAsnEntry CkAsnDhParameterTemplate[];

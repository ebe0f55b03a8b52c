#pragma once
// Engine trace: trace points, compact binary records and the lock-free writer.
// A trace statement registers its message once (component, file, line,
// function, format) and then writes records carrying only the message id, a
// tick and the packed arguments. Nothing here ever formats text.

#include <atomic>
#include <cstddef>
#include <cstdint>

// Process-wide tracing flag, read by every trace point.
extern std::atomic<bool> gAeTraceEnabled;
inline bool Ae_Trace_IsEnabled() { return gAeTraceEnabled.load(std::memory_order_relaxed); }

// Catalogue rows are ids 0..311; registered messages count up from here.
constexpr uint16_t kAeTraceCatalogueLines = 312;
// Message ids must leave bit 0x8000 free: it marks a record header.
constexpr uint16_t kAeTraceMaxMessageId = 0x7FFF;
constexpr uint32_t kAeTraceUnit = 16;

enum : uint16_t {
  kAeRecTraceStart = 1,
  kAeRecLost = 2,
  kAeRecShutdown = 7,
  kAeRecObjectKind = 8,
  kAeRecDefinition = 9,
  kAeRecDataDump = 10,
  kAeRecFiller = 301,
};
enum : uint16_t { kAePayloadRaw = 1, kAePayloadString = 2, kAePayloadStringList = 4 };

// One per trace statement, zero at program start. Fields are atomics because
// two threads may register the same point at once (the later id wins).
struct VaRodivPoint {
  std::atomic<uint16_t> messageId{0};
  std::atomic<uint16_t> conversions{0};
  std::atomic<uint32_t> stringMask{0};
  std::atomic<uint32_t> wideMask{0};
  std::atomic<uint32_t> wide64Mask{0};
  // Conversions that take a double: on this 64-bit build doubles travel in
  // other registers than integers, so the packer must know them.
  std::atomic<uint32_t> floatMask{0};
};

// The part after the last backslash, else after the last slash, else all.
const char* Ae_Trace_BaseName(const char* path);
// Message id, or 0 when the library is not ready (or the id space is used up).
uint16_t Ae_Trace_RegisterMessage(const char* component, const char* file, const char* lineText,
                                  const char* function, const char* format);
// Number of conversions; masks use bit i for conversion i < 32. floatMask
// may be null.
uint16_t Ae_Trace_AnalyzeFormat(const char* format, uint32_t* stringMask, uint32_t* wideMask, uint32_t* wide64Mask,
                                uint32_t* floatMask = nullptr);
// The reserved word carries the float mask (see VaRodivPoint).
void Ae_Trace_Message(uint16_t messageId, uint16_t word, uint16_t conversions, uint32_t stringMask,
                      uint32_t wideMask, uint32_t wide64Mask, uint32_t reserved, ...);
void Ae_Trace_Event(uint16_t catalogueId, uint16_t word, uint32_t value);
void Ae_Trace_Data(uint16_t recordId, uint16_t word, uint32_t len1, const void* buf1, uint32_t len2,
                   const void* buf2);
// countOrLength: bytes for type 1, ignored for type 2, string count for type 4
// (data is then an array of const char*).
void Ae_Trace_WriteRecord(uint16_t recordId, uint16_t word, uint32_t countOrLength, uint16_t payloadType,
                          const void* data);

// Registers the point on its first run and writes one record.
void Ae_Trace_Point(VaRodivPoint* point, const char* component, const char* file, int line, const char* function,
                    const char* format, ...);

// A trace statement. When tracing is off the arguments are not evaluated.
#define AE_TRACE(component, format, ...)                                                              \
  do {                                                                                                \
    if (Ae_Trace_IsEnabled()) {                                                                       \
      static VaRodivPoint aeTracePoint_;                                                              \
      Ae_Trace_Point(&aeTracePoint_, component, __FILE__, __LINE__, __func__, format __VA_OPT__(, ) \
                         __VA_ARGS__);                                                                \
    }                                                                                                 \
  } while (0)

// Engine statements: "[TRACE] %d, %d: " with the trace class and type first.
#define RXP_TRACE(traceClass, traceType, format, ...)                                           \
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "[TRACE] %d, %d: " format, int(traceClass), int(traceType) \
               __VA_OPT__(, ) __VA_ARGS__)

// Trace class of the platform layer's locks, timers and paths.
constexpr int kTracePlatform = 0x4000000;

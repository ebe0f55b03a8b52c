#include "runtime/driver/engine_calls.h"

#include <cstring>

#include "runtime/driver/status.h"

namespace {

// The answers of an engine with nothing loaded.
int noString(const char*, const char*, const char* def, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  if (!def) def = "";
  size_t n = std::strlen(def);
  if (n >= size_t(size)) n = size_t(size) - 1;
  std::memcpy(buffer, def, n);
  buffer[n] = '\0';
  return int(std::strlen(def));
}
int32_t noInt(const char*, const char*, int32_t def) { return def; }
long noLong(const char*, const char*, long def) { return def; }
int noBool(const char*, const char*, int def) { return def ? 1 : 0; }
int32_t noInformation(void*, uint32_t, void*, uint32_t) { return CLIENT_ERROR; }
int32_t noSetMode(uint16_t) { return 0; }
int32_t noSetLeds(uint8_t) { return 0; }
int32_t noGetLeds(uint8_t* leds) {
  if (leds) *leds = 0;
  return 0;
}
void noUnicodeNames(bool) {}
int32_t noSwitch() { return 0; }
void* noHandle() { return nullptr; }
int32_t noOsQuery(void*, uint32_t, void*, uint32_t) { return CLIENT_ERROR_BAD_PARAMETER; }
int32_t noOsSet(void*, uint32_t, const void*, uint32_t) { return CLIENT_ERROR_BAD_PARAMETER; }
int32_t noOption(uint32_t* out) {
  if (out) *out = 0;
  return 0;
}
void noName(char* buffer, size_t size, void*, int) {
  if (buffer && size) buffer[0] = '\0';
}
uint32_t noId() { return 0; }
int32_t noBeep() { return 0; }
void noFailure(const char*, int*) {}
void noUdt(bool) {}
int32_t noCredentials(void*) { return -128; }
int32_t noProxy(SystemProxyRecord*) { return 8; }
void noTls() {}
uint16_t noCodePage() { return 0; }

constinit EngineCalls gCalls = {
    noString,  noInt,   noLong, noBool,    noInformation, noInformation, noSetMode,     noSetLeds,
    noGetLeds, noUnicodeNames,  noSwitch,  noHandle,      noOsQuery,     noOsSet,       noOption,
    noName,    noId,    noBeep, noFailure, noUdt,         noCredentials, noProxy,       noTls,
    noCodePage,
};

}  // namespace

EngineCalls& Eng_calls() { return gCalls; }

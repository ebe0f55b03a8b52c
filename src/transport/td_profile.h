#pragma once
// Where the transport reads its settings: the engine configuration, unless a
// test or an embedder installs a source of its own.

#include <cstdint>

struct TdProfileSource {
  int (*getString)(const char* section, const char* key, const char* defaultValue, char* buffer, int size);
  int32_t (*getInt)(const char* section, const char* key, int32_t defaultValue);
  int (*getBool)(const char* section, const char* key, int defaultValue);
};

// none: back to the engine configuration.
void Td_setProfileSource(const TdProfileSource* source);

int TdGetProfileString(const char* section, const char* key, const char* defaultValue, char* buffer, int size);
int32_t TdGetProfileInt(const char* section, const char* key, int32_t defaultValue);
int TdGetProfileBool(const char* section, const char* key, int defaultValue);

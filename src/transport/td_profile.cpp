#include "transport/td_profile.h"

#include <atomic>

#include "engine/core/ncs.h"

namespace {
std::atomic<const TdProfileSource*> gSource{nullptr};
}

void Td_setProfileSource(const TdProfileSource* source) { gSource.store(source); }

int TdGetProfileString(const char* section, const char* key, const char* defaultValue, char* buffer, int size) {
  if (const TdProfileSource* s = gSource.load(); s && s->getString)
    return s->getString(section, key, defaultValue, buffer, size);
  return EngGetProfileString(section, key, defaultValue, buffer, size);
}

int32_t TdGetProfileInt(const char* section, const char* key, int32_t defaultValue) {
  if (const TdProfileSource* s = gSource.load(); s && s->getInt) return s->getInt(section, key, defaultValue);
  return EngGetProfileInt(section, key, defaultValue);
}

int TdGetProfileBool(const char* section, const char* key, int defaultValue) {
  if (const TdProfileSource* s = gSource.load(); s && s->getBool) return s->getBool(section, key, defaultValue);
  return EngGetProfileBool(section, key, defaultValue);
}

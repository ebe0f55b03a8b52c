#include "transport/td_profile.h"

#include <atomic>

#include "runtime/driver/engine_calls.h"

namespace {
std::atomic<const TdProfileSource*> gSource{nullptr};
}

void Td_setProfileSource(const TdProfileSource* source) { gSource.store(source); }

int TdGetProfileString(const char* section, const char* key, const char* defaultValue, char* buffer, int size) {
  if (const TdProfileSource* s = gSource.load(); s && s->getString)
    return s->getString(section, key, defaultValue, buffer, size);
  return Eng_calls().getProfileString(section, key, defaultValue, buffer, size);
}

int32_t TdGetProfileInt(const char* section, const char* key, int32_t defaultValue) {
  if (const TdProfileSource* s = gSource.load(); s && s->getInt) return s->getInt(section, key, defaultValue);
  return Eng_calls().getProfileInt(section, key, defaultValue);
}

int TdGetProfileBool(const char* section, const char* key, int defaultValue) {
  if (const TdProfileSource* s = gSource.load(); s && s->getBool) return s->getBool(section, key, defaultValue);
  return Eng_calls().getProfileBool(section, key, defaultValue);
}

/*
 * Answers the transport's settings queries from a map that one test supplies. install replaces the
 * whole map and then registers three static callbacks, which look up the section and key on each
 * call and fall back to the caller's default. The map is one object shared by the whole program,
 * so entries last until the next install.
 */
#pragma once
// A settings source for the transport built from a table of section, key and
// value, installed for one test.

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "transport/td_profile.h"

namespace tdtest {

inline std::map<std::pair<std::string, std::string>, std::string>& profile() {
  static std::map<std::pair<std::string, std::string>, std::string> values;
  return values;
}

inline const std::string* findValue(const char* section, const char* key) {
  auto it = profile().find({section, key});
  return it == profile().end() ? nullptr : &it->second;
}

inline int getString(const char* section, const char* key, const char* def, char* buffer, int size) {
  const std::string* v = findValue(section, key);
  std::string value = v ? *v : (def ? def : "");
  std::strncpy(buffer, value.c_str(), size_t(size) - 1);
  buffer[size - 1] = '\0';
  return int(std::strlen(buffer));
}
// Base 0 lets the text choose its radix: "0x10" gives 16 and "010" gives 8. Text without digits
// gives 0, not def.
inline int32_t getInt(const char* section, const char* key, int32_t def) {
  const std::string* v = findValue(section, key);
  return v ? int32_t(std::strtol(v->c_str(), nullptr, 0)) : def;
}
inline int getBool(const char* section, const char* key, int def) {
  const std::string* v = findValue(section, key);
  if (!v) return def;
  // The match is exact, so "ON" or "True" counts as false.
  return *v == "on" || *v == "On" || *v == "yes" || *v == "true" || *v == "1";
}

inline void install(std::map<std::pair<std::string, std::string>, std::string> values) {
  static const TdProfileSource source{getString, getInt, getBool};
  profile() = std::move(values);
  Td_setProfileSource(&source);
}

}  // namespace tdtest

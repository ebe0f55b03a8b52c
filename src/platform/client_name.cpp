#include "platform/client_name.h"

#include <mutex>

#include "base/gcc_false_positive.h"
#include "base/uuid.h"
#include "platform/host_prefs.h"

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
std::string GetClientNameUUID() {
  static constexpr const char* kKey = "uuid_tobe_used_in_clientname";
  static std::mutex mu;
  std::lock_guard lk(mu);
  auto& prefs = platform::HostPrefs::standard();
  std::string kept = prefs.string(kKey);
  if (kept.size() == 32) return kept;
  std::string made;
  for (char c : base::Uuid::random().toString())
    if (c != '-') made.push_back(c);
  prefs.setString(kKey, made);
  return made;
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

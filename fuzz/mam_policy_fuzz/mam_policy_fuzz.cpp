// A store's policy document: the input as the Base64 text a store sends and
// as the XML inside it, then read by the getters and checks a launch runs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/base64.h"
#include "ipc/policy_checker.h"
#include "ipc/wrap_lib_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ipc;
  static bool quiet = [] {
    wrapLibConsole() = nullptr;
    return true;
  }();
  (void)quiet;
  std::string input(reinterpret_cast<const char*>(data), size);
  (void)policiesFromBase64String(input);
  auto policies = policiesFromBase64String(base::base64Encode({data, size}));
  PolicyChecker checker;
  {
    const Policies* p = policies ? &*policies : nullptr;
    (void)checker.CheckJailBrokenPolicy(p);
    (void)checker.GetPolicyAsBOOL("WifiOnly", p, false);
    (void)checker.GetPolicyAsInteger("MaxIdle", p, 0);
    (void)checker.GetPolicyAsDouble("Ratio", p, 0);
    auto list = checker.GetPolicyAsString("InternalWifiNetworks", p, std::string());
    if (auto names = PolicyCheckerHelper::ArrayFromString(list.value_or(""), ","))
      for (auto& n : *names)
        if (n.empty() || PolicyCheckerHelper::Trim(n) != n) __builtin_trap();
  }
  return 0;
}

// Token links as the application is opened with them: the link's query
// split into the token string, which the engine parses (libstoken) and,
// when it is a token, installs in a keychain of the fuzzer's own. A token
// that was installed must give a passcode; every input leaves the list empty
// again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth/softtoken/rsa_soft_token_helper.h"
#include "auth/softtoken/securid_lib.h"
#include "platform/host_paths.h"
#include "../support/scratch_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    std::string dirPattern = fuzzsupport::scratchPattern("token_link_fuzz.");
    char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    platform::HostPaths::setRootForTesting(dir);
    return true;
  }();
  (void)ready;
  auto& lib = SecurIDLib::getInstance();
  base::SecretString link(std::string(reinterpret_cast<const char*>(data), size));
  int32_t status = RSASoftTokenHelper::importRSATokenFromCTF(link, std::nullopt);
  switch (status) {
    case kSecurIDSuccess: {
      auto list = RSASoftTokenHelper::getTokenList();
      if (list.size() != 1) std::abort();
      base::SecretString otp;
      uint32_t secs = 0;
      int32_t got = lib.getOtp(list.front()->tokenSerialNumber(), base::SecretString(std::string("1234")), otp, secs);
      if (got != kSecurIDSuccess || otp.size() < 6 || secs == 0 || secs > 60) std::abort();
      break;
    }
    case kSecurIDGenericError:
    case kSecurIDInvalidCtfParameter:
    case kSecurIDCtfParsingError:
    case kSecurIDCtfPasswordError:
    case kSecurIDCtfDeviceBindingError:
    case kSecurIDTokenExpired:
      if (!RSASoftTokenHelper::getTokenList().empty()) std::abort();
      break;
    default:
      std::abort();
  }
  if (lib.reset() != kSecurIDSuccess || RSASoftTokenHelper::isRSASoftTokenInstalled()) std::abort();
  return 0;
}

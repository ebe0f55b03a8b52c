// Token files as the person imports them (an sdtid document or a token
// string in a file): SecurIDLib::importTokenFromFile parses them (libstoken)
// and, for a token, installs it in a keychain of the fuzzer's own. Byte 0:
// bit 0 a file password is given; bit 1 the file comes through the helper
// the import sheet calls, which resets an empty engine first and keeps only
// the new token; bits 2 and 3 both set: first the bytes are a provisioning
// link's address and activation code, which are refused (that service is
// off) and install nothing. A token that was installed is listed
// once and gives passcodes; a refusal installs nothing; every input leaves
// the list empty again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "auth/softtoken/rsa_soft_token_helper.h"
#include "auth/softtoken/securid_lib.h"
#include "platform/host_paths.h"
#include "../support/scratch_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    std::string dirPattern = fuzzsupport::scratchPattern("token_file_fuzz.");
    char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    platform::HostPaths::setRootForTesting(dir);
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  auto& lib = SecurIDLib::getInstance();
  SecurIDLib::Password password;
  if (data[0] & 1) password = base::SecretString(std::string("filepass"));
  std::vector<uint8_t> file(data + 1, data + size);
  std::string serial = "unchanged";
  int32_t status = 0;
  if ((data[0] & 0x0C) == 0x0C) {
    std::string text(file.begin(), file.end());
    size_t cut = text.find('\n');
    base::SecretString code(cut == std::string::npos ? std::string() : text.substr(cut + 1));
    status = lib.importTokenFromCtkip(text.substr(0, cut), code, serial);
    if (status != kSecurIDCtkipServiceDisabled || serial != "unchanged") std::abort();
    if (!RSASoftTokenHelper::getTokenList().empty()) std::abort();
  }
  if (data[0] & 2) {
    status = RSASoftTokenHelper::importRSATokenFile(
        base::SecretString(std::string(file.begin(), file.end())), password);
    SecurIDLib::TokenList installed;
    if (status == kSecurIDSuccess && lib.getTokenList(installed) == kSecurIDSuccess && installed.size() == 1)
      serial = installed.front()->tokenSerialNumber();
  } else {
    status = lib.importTokenFromFile(file, password, serial);
  }
  switch (status) {
    case kSecurIDSuccess: {
      SecurIDLib::TokenList list;
      if (lib.getTokenList(list) != kSecurIDSuccess || list.size() != 1) std::abort();
      if (list.front()->tokenSerialNumber() != serial) std::abort();
      base::SecretString otp;
      uint32_t secs = 0;
      int32_t got = lib.getOtp(serial, base::SecretString(std::string("1234")), otp, secs);
      if (got != kSecurIDSuccess || otp.size() < 6 || secs == 0 || secs > 60) std::abort();
      got = lib.getNextOtp(serial, base::SecretString(std::string("1234")), otp, secs);
      if (got != kSecurIDSuccess || otp.size() < 6) std::abort();
      if (lib.deleteToken(serial) != kSecurIDSuccess) std::abort();
      break;
    }
    case kSecurIDGenericError:
    case kSecurIDInvalidTokenFileData:
    case kSecurIDTokenFileParsingError:
    case kSecurIDTokenFilePasswordError:
    case kSecurIDTokenFileDeviceBindingError:
    case kSecurIDTokenExpired:
      if (serial != "unchanged") std::abort();
      if (!RSASoftTokenHelper::getTokenList().empty()) std::abort();
      break;
    default:
      std::abort();
  }
  if (lib.reset() != kSecurIDSuccess || RSASoftTokenHelper::isRSASoftTokenInstalled()) std::abort();
  return 0;
}

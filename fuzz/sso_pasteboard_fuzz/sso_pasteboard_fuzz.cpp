// A store's shared pasteboard as another process left it: the input as the
// item's bytes (decrypted under the store key, then unarchived), and, sealed
// under that key first, as the archive inside, both read through the reader
// a managed app runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ipc/orv_encoder.h"
#include "ipc/orv_single_sign_on.h"
#include "ipc/wrap_lib_log.h"
#include "platform/host_paths.h"
#include "platform/pasteboard.h"
#include "../support/scratch_root.h"

namespace {

constexpr const char* kStore = "fuzz-store";
constexpr const char* kKey = "fuzz-store-key";

ipc::OrvSingleSignOn& reader() {
  static ipc::OrvSingleSignOn* sso = [] {
    static std::string dirPattern = fuzzsupport::scratchPattern("sso-pasteboard-fuzz-");
    static char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    platform::HostPaths::setRootForTesting(dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    ipc::wrapLibConsole() = nullptr;
    auto* s = new ipc::OrvSingleSignOn();
    s->setStoreId(kStore);
    s->setEncryptionKey(kKey);
    return s;
  }();
  return *sso;
}

void readAs(const std::vector<uint8_t>& item) {
  auto board = platform::Pasteboard::withName(kStore, true);
  if (!board) std::abort();
  board->setData(item, ipc::kSSOPasteboardType);
  auto& sso = reader();
  if (auto d = sso.getDictionaryFromPasteboard()) {
    (void)sso.getAppSettingsById("app1");
    if (auto entry = sso.getAppSettingsByName("App One")) (void)sso.getAppPolicies(*entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  readAs(input);
  readAs(ipc::OrvEncoder(kKey).encryptData(input));
  return 0;
}

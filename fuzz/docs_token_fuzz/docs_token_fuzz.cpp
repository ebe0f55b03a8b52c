// What the documents account reads from outside: the store's token answer
// ("dox:Result"), the expiry of a SAML token, and the account file "List".
// Byte 0 picks the reader; the rest is its input. Nothing may crash or
// hang, an answer with a token has it non-empty, and an account that
// decodes archives and decodes again to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "documents/model/docs_store.h"
#include "platform/host_paths.h"
#include "platform/keyed_archive.h"
#include "../support/scratch_root.h"

namespace {

// A decoded account with a pending purge clears other users' folders: only
// ever in a scratch root of this run.
void scratchRoot() {
  static bool done = [] {
    std::string tmplPattern = fuzzsupport::scratchPattern("docs-token-fuzz-");
    char* tmpl = tmplPattern.data();
    if (!::mkdtemp(tmpl)) std::abort();
    static std::string root = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    platform::HostPaths::setRootForTesting(root);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scratchRoot();
  if (size < 1) return 0;
  std::vector<uint8_t> input(data + 1, data + size);
  switch (data[0] % 3) {
    case 0: {
      auto answer = DocsStore::readTokenAnswer(input);
      if (answer && answer->token && answer->token->empty()) std::abort();
      break;
    }
    case 1:
      (void)DocsStore::decodeExpiryFromSAMLToken(std::string(input.begin(), input.end()));
      break;
    default: {
      auto account = DocsStore::fromArchiveBytes(input);
      if (!account) break;
      auto bytes = platform::KeyedArchiver::archive(platform::ArchiveValue(std::shared_ptr<platform::Archivable>(account)));
      auto again = DocsStore::fromArchiveBytes(bytes);
      if (!again || again->userID != account->userID || again->KeyforPassword != account->KeyforPassword ||
          again->usingSSO != account->usingSSO || again->purgePending != account->purgePending ||
          again->samlExpiryDate != account->samlExpiryDate)
        std::abort();
      break;
    }
  }
  return 0;
}

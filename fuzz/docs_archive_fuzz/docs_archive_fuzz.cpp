// The documents model's archive decoders on arbitrary bytes. Byte 0 picks
// the decoder (the model, the element cache, each file cache, the accounts,
// each folder list); the rest is the file. Decoding never throws; a file
// cache never holds more than its limit, and what decodes archives again
// and decodes to the same contents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "documents/model/qzm_caches.h"
#include "documents/model/stowbox_model.h"

namespace {

class FuzzElement : public StowboxSystemElement {
 public:
  using StowboxSystemElement::StowboxSystemElement;
  std::string archiveClassName() const override { return "DocsTestElement"; }
};

void check(bool ok) {
  if (!ok) std::abort();
}

void files(const std::vector<uint8_t>& bytes, uint64_t maxMB, const char* name) {
  auto c = QZMFiles::fromArchiveBytes(bytes, maxMB, name, name);
  if (!c) return;
  check(c->getCurrentCacheSize() <= c->getMaxCacheSize());
  auto again = QZMFiles::fromArchiveBytes(platform::KeyedArchiver::archive(std::shared_ptr<platform::Archivable>(c)),
                                          maxMB, name, name);
  check(again && again->getCurrentCacheSize() == c->getCurrentCacheSize() &&
        again->getFiles().size() == c->getFiles().size());
}

void folders(const std::vector<uint8_t>& bytes, const char* name) {
  auto c = QZMFolders::fromArchiveBytes(bytes, name, name);
  if (!c) return;
  for (const auto& f : c->getFolders()) check(f->node && !f->isValid);
  auto again = QZMFolders::fromArchiveBytes(
      platform::KeyedArchiver::archive(std::shared_ptr<platform::Archivable>(c)), name, name);
  check(again && again->getFolders().size() == c->getFolders().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool registered = [] {
    QZMRegisterArchiveClasses();
    platform::KeyedUnarchiver::registerClass("DocsTestElement", [](platform::KeyedUnarchiver& u) {
      auto e = std::make_shared<FuzzElement>(nullptr, nullptr);
      e->decodeBase(u);
      return std::shared_ptr<platform::Archivable>(e);
    });
    return true;
  }();
  (void)registered;
  std::vector<uint8_t> bytes(data + 1, data + size);
  switch (data[0] % 7) {
    case 0:
      if (auto m = StowboxModel::fromArchiveBytes(bytes)) {
        auto again = StowboxModel::fromArchiveBytes(m->archiveBytes());
        check(again && again->userModel().qzUserID == m->userModel().qzUserID);
      }
      break;
    case 1:
      if (auto c = QZMElements::fromArchiveBytes(bytes, nullptr)) {
        for (const auto& n : c->nodes()) check(n && c->resolve(n) && c->resolve(n)->node() == n);
        auto again = QZMElements::fromArchiveBytes(
            platform::KeyedArchiver::archive(std::shared_ptr<platform::Archivable>(c)), nullptr);
        check(again && again->count() == c->count());
      }
      break;
    case 2:
      files(bytes, QZMPreviewedFiles::kMaxMB, QZMPreviewedFiles::kFileName);
      break;
    case 3:
      files(bytes, QZMDownloadedFiles::kMaxMB, QZMDownloadedFiles::kFileName);
      break;
    case 4:
      if (auto c = QZMAccounts::fromArchiveBytes(bytes)) {
        auto again =
            QZMAccounts::fromArchiveBytes(platform::KeyedArchiver::archive(std::shared_ptr<platform::Archivable>(c)));
        check(again && again->getAccounts().size() == c->getAccounts().size() &&
              again->lastUpdateDate() == c->lastUpdateDate());
      }
      break;
    case 5:
      folders(bytes, QZMSharedFolders::kFileName);
      break;
    case 6:
      folders(bytes, QZMFavoriteFolders::kFileName);
      break;
  }
  return 0;
}

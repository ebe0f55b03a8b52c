// The documents model's archive decoders on arbitrary bytes. Byte 0 picks
// the decoder (the model, the element cache, each file cache, the accounts,
// each folder list); the rest is the file. Decoding never throws; a file
// cache never holds more than its limit, and what decodes archives again
// and decodes to the same contents. Then the bytes are that decoder's file
// in a user's folder (of a scratch data root) and go through the reader
// that starts the cache from its file (the model's reads all its caches),
// and the documents account's file, read as at start-up. A file that does
// not decode leaves a cache that works.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/no_network.h"
#include "../support/scratch_root.h"
#include "documents/docs_manager.h"
#include "documents/model/docs_store.h"
#include "documents/model/dox_utility.h"
#include "documents/model/qzm_caches.h"
#include "documents/model/stowbox_model.h"
#include "platform/atomic_file.h"
#include "platform/main_loop.h"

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

constexpr const char* kUser = "fuzzuser";

bool writeAs(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return platform::writeFileAtomically(file, bytes, 0600).empty();
}

// The bytes as the file that reader `which` starts from, then that reader.
void fromFile(uint8_t which, const std::vector<uint8_t>& bytes) {
  auto folder = DOXUtility_localUserFolder(kUser);
  check(folder.has_value());
  std::error_code ec;
  std::filesystem::remove_all(*folder, ec);
  folder = DOXUtility_localUserFolder(kUser);
  check(folder.has_value());
  static const char* const kFiles[] = {StowboxModel::kFileName,     QZMElements::kFileName,
                                       QZMPreviewedFiles::kFileName, QZMDownloadedFiles::kFileName,
                                       QZMAccounts::kFileName,       QZMSharedFolders::kFileName,
                                       QZMFavoriteFolders::kFileName};
  check(writeAs(*folder / kFiles[which], bytes));
  switch (which) {
    case 0: {
      auto m = StowboxModel::createFromArchive(kUser);
      check(m != nullptr);
      break;
    }
    case 1: {
      auto c = QZMElements::createFromArchive(kUser, nullptr);
      check(c != nullptr);
      for (const auto& n : c->nodes()) check(n && c->resolve(n) && c->resolve(n)->node() == n);
      break;
    }
    case 2:
    case 3: {
      auto c = which == 2 ? QZMPreviewedFiles::createFromArchive(kUser) : QZMDownloadedFiles::createFromArchive(kUser);
      check(c != nullptr && c->getCurrentCacheSize() <= c->getMaxCacheSize());
      break;
    }
    case 4:
      check(QZMAccounts::createFromArchive(kUser) != nullptr);
      break;
    case 5:
    case 6: {
      auto c = which == 5 ? QZMSharedFolders::createFromArchive(kUser) : QZMFavoriteFolders::createFromArchive(kUser);
      check(c != nullptr);
      for (const auto& f : c->getFolders()) check(f->node && !f->isValid);
      break;
    }
  }
}

void docsStoreFromFile(const std::vector<uint8_t>& bytes) {
  std::filesystem::path file = DocsManager::DocsStoreFilePath();
  // The last input's file and the copies of it that were kept aside go.
  std::error_code ec;
  std::filesystem::remove_all(file.parent_path(), ec);
  check(writeAs(file, bytes));
  if (auto store = DocsManager::sharedDocsManager().readDocsStore()) {
    // A store read back names its user's model (an empty one when its files are not there).
    check(store->userID.empty() || store->stowboxModel != nullptr);
  }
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
  static bool scratch = [] {
    // No session keyring: the documents account's secrets stay in the scratch root.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    return fuzzsupport::makeScratchRoot("docs_archive_fuzz");
  }();
  check(scratch);
  std::vector<uint8_t> bytes(data + 1, data + size);
  fromFile(data[0] % 7, bytes);
  docsStoreFromFile(bytes);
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
  // Each model posts its start-up to the main loop, which would otherwise
  // pile up unrun and send every model's input through a leak scan.
  platform::MainLoop::main().runPending();
  return 0;
}

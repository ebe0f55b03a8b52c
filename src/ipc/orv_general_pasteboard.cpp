/*
 * Keeps a dictionary in process memory behind one lock, and answers requests for shared data with
 * failure. The Add methods go through put, which replaces or removes one key, while
 * SetSharedDictionary swaps the whole content. The static reads do not touch the instance: they
 * only report an error code.
 */
#include "ipc/orv_general_pasteboard.h"

#include "ipc/orv_single_sign_on.h"
#include "ipc/wrap_lib_log.h"

namespace ipc {

namespace {
std::mutex gClassMu;
}

OrvGeneralPasteBoard& OrvGeneralPasteBoard::sharedgeneralPasteBoard() {
  std::lock_guard<std::mutex> lock(gClassMu);
  static OrvGeneralPasteBoard* shared = new OrvGeneralPasteBoard();
  return *shared;
}

void OrvGeneralPasteBoard::put(const std::string& key, std::optional<platform::ArchiveValue> value) {
  std::lock_guard<std::mutex> lock(mu_);
  // Erased first, so that a missing value ends here as a removal.
  dictionary_.erase(key);
  if (value) dictionary_[key] = std::move(*value);
}

void OrvGeneralPasteBoard::AddKeyDataValue(const std::optional<std::vector<uint8_t>>& value, const std::string& key) {
  put(key, value ? std::optional<platform::ArchiveValue>(*value) : std::nullopt);
}
void OrvGeneralPasteBoard::AddKeyStringValue(const std::optional<std::string>& value, const std::string& key) {
  put(key, value ? std::optional<platform::ArchiveValue>(*value) : std::nullopt);
}
void OrvGeneralPasteBoard::AddKeyNumberValue(const std::optional<double>& value, const std::string& key) {
  put(key, value ? std::optional<platform::ArchiveValue>(*value) : std::nullopt);
}

void OrvGeneralPasteBoard::SetSharedDictionary(const platform::ArchiveDictionary& dictionary) {
  std::lock_guard<std::mutex> lock(mu_);
  dictionary_ = dictionary;
}

// Returns a copy, so the caller can walk it without the lock.
platform::ArchiveDictionary OrvGeneralPasteBoard::sharedDictionary() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dictionary_;
}

bool OrvGeneralPasteBoard::GetDictionaryFromGeneralPasteBoard(platform::ArchiveDictionary*, int32_t* errorCode) {
  std::lock_guard<std::mutex> lock(gClassMu);
  // gClassMu is held during this call and is not recursive, so isPortivoInstalled must not come
  // back to this method or to sharedgeneralPasteBoard.
  if (errorCode) *errorCode = OrvSingleSignOn::sharedOrvSingleSignOn().isPortivoInstalled() ? 5 : 4;
  return false;
}

std::optional<platform::ArchiveValue> OrvGeneralPasteBoard::PvSharedPB_GetInfoOfApp(const std::string&) {
  int32_t code = 0;
  platform::ArchiveDictionary d;
  if (!GetDictionaryFromGeneralPasteBoard(&d, &code)) {
    WrapLibLog(5, "Failed to get Pv shared common PB data. Error returned:%d.", code);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ipc

#pragma once
// The older general shared dictionary of the managed-app library. It keeps
// its entries in the process only: nothing is shared, so every read of the
// shared data fails (code 5 when this application is installed, else 4).

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyed_archive.h"

namespace ipc {

class OrvGeneralPasteBoard {
 public:
  static OrvGeneralPasteBoard& sharedgeneralPasteBoard();

  // A missing value leaves the key removed.
  void AddKeyDataValue(const std::optional<std::vector<uint8_t>>& value, const std::string& key);
  void AddKeyStringValue(const std::optional<std::string>& value, const std::string& key);
  void AddKeyNumberValue(const std::optional<double>& value, const std::string& key);
  void SetSharedDictionary(const platform::ArchiveDictionary& dictionary);
  void SaveDictionaryToGeneralPasteBoard() {}
  platform::ArchiveDictionary sharedDictionary() const;

  // Always NO, the dictionary untouched.
  static bool GetDictionaryFromGeneralPasteBoard(platform::ArchiveDictionary* dictionary, int32_t* errorCode);
  static std::optional<platform::ArchiveValue> PvSharedPB_GetInfoOfApp(const std::string& appId);

 private:
  void put(const std::string& key, std::optional<platform::ArchiveValue> value);
  mutable std::mutex mu_;
  platform::ArchiveDictionary dictionary_;
};

}  // namespace ipc

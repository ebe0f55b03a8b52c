#pragma once
// The favourites file of earlier versions ("Favorites/List" in the Library
// folder, a keyed archive of Favorite records sealed with the favourites
// key) and its one-way move onto the stores' recents at start-up. The file
// is only read, never written.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/image.h"
#include "platform/keyed_archive.h"

class MorvathAppResource;

class Favorite : public platform::Archivable {
 public:
  static constexpr const char* kArchiveClassName = "Favorite";
  Favorite();  // with a fresh appUUID

  std::string appUUID;
  std::optional<std::string> storeName, screenShot, uniqueStoreAppName, friendlyAppName;
  std::shared_ptr<MorvathAppResource> appResource;
  float lastPointX = 0, lastPointY = 0;  // "lastPointOnScreen"

  // The resource's inName: the name the migration looks for.
  std::string uniqueName() const;
  std::optional<platform::Image> appIcon() const;
  std::string description() const;

  std::string archiveClassName() const override { return kArchiveClassName; }
  void encode(platform::KeyedArchiver& archiver) const override;
  static std::shared_ptr<Favorite> initWithCoder(platform::KeyedUnarchiver& coder);
  static void registerArchiveClass();
};

// The decrypted file's favourites; none (with error) when it is not a list of
// Favorite records.
std::optional<std::vector<std::shared_ptr<Favorite>>> unarchiveFavorites(const std::vector<uint8_t>& plain,
                                                                          base::Error* error = nullptr);

class FavoritesManager {
 public:
  static constexpr const char* kDefaultFavoriteKeyHex = "5c0e2b7d91f4a63e08d1c7b29e4f605a";
  static std::vector<uint8_t> defaultFavoriteKey();

  // Reads the file at once.
  explicit FavoritesManager(std::vector<uint8_t> favoriteKey = defaultFavoriteKey());

  std::vector<std::shared_ptr<Favorite>> favorites;

  // Replaces favorites with the file's; an absent, empty or unreadable file
  // leaves them as they are.
  void readFavorites();
  // Moves each favourite onto its store's recents; the file is renamed only
  // once the store list holding them is on disk. The "Icons" folder goes in
  // every case. YES when something moved.
  bool moveFavoritesToAppFlag();

  static std::filesystem::path favoritesFilePath();  // the "Favorites" folder
  static std::filesystem::path favoritesListPath();  // its "List"
  const std::vector<uint8_t>& favoriteKeyForRead() const { return key_; }
  void setFavoriteKey(std::vector<uint8_t> key) { key_ = std::move(key); }

 private:
  std::vector<uint8_t> key_;
};

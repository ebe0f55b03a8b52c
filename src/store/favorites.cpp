#include "store/favorites.h"

#include <cstdio>
#include <mutex>
#include <system_error>

#include "base/secure.h"
#include "base/uuid.h"
#include "platform/atomic_file.h"
#include "platform/host_paths.h"
#include "store/apps/morvath_app_resource.h"
#include "store/archive_values.h"
#include "store/crypto.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_log.h"
#include "store/store_manager.h"

namespace fs = std::filesystem;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

namespace {

std::optional<std::string> optionalString(KeyedUnarchiver& u, const char* key) {
  auto v = u.decode(key);
  if (auto* s = v.get<std::string>()) return *s;
  return std::nullopt;
}

}  // namespace

Favorite::Favorite() : appUUID(base::newUuidString()) {}

std::string Favorite::uniqueName() const {
  return appResource && appResource->inName ? *appResource->inName : std::string();
}

std::optional<platform::Image> Favorite::appIcon() const {
  return appResource ? appResource->icon() : std::nullopt;
}

std::string Favorite::description() const {
  return "Store Name:            " + storeName.value_or("(null)") + "\n" +
         "Unique Store App Name: " + uniqueStoreAppName.value_or("(null)") + "\n" +
         "Friendly App Name:     " + friendlyAppName.value_or("(null)") + "\n";
}

void Favorite::encode(KeyedArchiver& a) const {
  a.encode("appUUID", appUUID);
  if (storeName) a.encode("storeName", *storeName);
  if (screenShot) a.encode("screenShot", *screenShot);
  if (appResource) a.encode("appResource", std::shared_ptr<platform::Archivable>(appResource));
  if (uniqueStoreAppName) a.encode("uniqueAppName", *uniqueStoreAppName);
  if (friendlyAppName) a.encode("friendlyAppName", *friendlyAppName);
  char point[64];
  std::snprintf(point, sizeof point, "{%g, %g}", double(lastPointX), double(lastPointY));
  a.encode("lastPointOnScreen", std::string(point));
}

std::shared_ptr<Favorite> Favorite::initWithCoder(KeyedUnarchiver& u) {
  auto f = std::make_shared<Favorite>();
  if (auto id = optionalString(u, "appUUID")) f->appUUID = *id;
  f->storeName = optionalString(u, "storeName");
  f->screenShot = optionalString(u, "screenShot");
  f->appResource = u.decodeObject<MorvathAppResource>("appResource");
  f->uniqueStoreAppName = optionalString(u, "uniqueAppName");
  f->friendlyAppName = optionalString(u, "friendlyAppName");
  // A point is archived as its text "{x, y}"; read, not used.
  if (auto p = optionalString(u, "lastPointOnScreen")) {
    float x = 0, y = 0;
    if (std::sscanf(p->c_str(), "{%f , %f}", &x, &y) == 2) f->lastPointX = x, f->lastPointY = y;
  }
  return f;
}

void Favorite::registerArchiveClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    KeyedUnarchiver::registerClass(kArchiveClassName, [](KeyedUnarchiver& u) { return initWithCoder(u); });
  });
}

std::optional<std::vector<std::shared_ptr<Favorite>>> unarchiveFavorites(const std::vector<uint8_t>& plain,
                                                                          base::Error* error) {
  Store::registerArchiveClasses();
  Favorite::registerArchiveClass();
  return storearchive::unarchiveList<Favorite>(plain, error, "favourites list", "a favourite");
}

// --- FavoritesManager

std::vector<uint8_t> FavoritesManager::defaultFavoriteKey() {
  std::string hex = kDefaultFavoriteKeyHex;
  std::vector<uint8_t> key;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) key.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return key;
}

FavoritesManager::FavoritesManager(std::vector<uint8_t> favoriteKey) : key_(std::move(favoriteKey)) {
  readFavorites();
}

fs::path FavoritesManager::favoritesFilePath() { return platform::HostPaths::library() / "Favorites"; }

fs::path FavoritesManager::favoritesListPath() { return favoritesFilePath() / "List"; }

void FavoritesManager::readFavorites() {
  auto bytes = platform::readFile(favoritesListPath());
  if (!bytes || bytes->empty()) return;
  if (key_.size() != 16) {
    STORE_LOG(2, "%s: the favourites key is not 16 bytes: old favourites are not read", __func__);
    return;
  }
  auto plain = Crypto::aesCipher(*bytes, key_, Crypto::kDecrypt);
  if (plain.empty()) {
    STORE_LOG(2, "%s: the favourites file does not decrypt", __func__);
    return;
  }
  base::Error error;
  auto list = unarchiveFavorites(plain, &error);
  base::secureWipe(plain);
  if (!list) {
    STORE_LOG(2, "%s: %s", __func__, error.description().c_str());
    return;
  }
  favorites = std::move(*list);
}

bool FavoritesManager::moveFavoritesToAppFlag() {
  StoreManager& manager = StoreManager::sharedStoreManager();
  bool moved = false;
  for (auto& f : favorites) {
    auto store = manager.storeForName(f->storeName.value_or(""));
    if (!store || !store->applicationServices) continue;
    std::string unique = f->uniqueName();
    std::shared_ptr<CatalogueApplication> app;
    for (auto& a : store->applicationServices->fullAppList())
      if (a && a->uniqueAppName() == unique) {
        app = a;
        break;
      }
    if (!app) continue;
    moved = true;
    app->setRecent(true);
    if (!store->recents) store->recents = std::make_shared<std::vector<std::string>>();
    store->recents->push_back(app->uniqueAppName());
  }
  if (moved) {
    manager.saveStore(nullptr);
    // Renamed only once the list holding them is written: a queued or failed
    // write would otherwise lose them.
    if (manager.flushPendingWrite()) {
      fs::path saved = favoritesListPath();
      saved += ".save";
      std::error_code ec;
      fs::rename(favoritesListPath(), saved, ec);
      if (ec) STORE_LOG(4, "%s: the favourites file was not renamed: %s", __func__, ec.message().c_str());
    } else {
      STORE_LOG(2, "%s: the store list was not written: the favourites file is kept", __func__);
    }
  }
  std::error_code ec;
  fs::remove_all(favoritesFilePath() / "Icons", ec);
  return moved;
}

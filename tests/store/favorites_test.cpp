// The old favourites file moving onto the stores' recents at start-up.
// Fixtures: the archive written by plistlib (old_archive.py), sealed by
// openssl enc with the favourites key.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/hex.h"
#include "platform/atomic_file.h"
#include "store/crypto.h"
#include "store/favorites.h"
#include "store_manager_fixture.h"
#include "support/peer.h"
#include "support/pki.h"

namespace fs = std::filesystem;
using namespace storetest;

namespace {

std::string hexOf(const std::string& s) { return base::toHex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

std::string favorite(const std::string& store, const std::string& app, const std::string& extra = "") {
  return R"({"$class": "Favorite", "storeName": ")" + store +
         R"(", "appResource": {"$class": "MorvathAppResource", "inName": ")" + app +
         R"("}, "uniqueAppName": ")" + app + R"(", "friendlyAppName": "The )" + app + "\"" + extra + "}";
}

class Favorites : public ManagerTest {
 protected:
  fs::path list() { return FavoritesManager::favoritesListPath(); }
  fs::path saved() { return fs::path(list().string() + ".save"); }
  fs::path icons() { return FavoritesManager::favoritesFilePath() / "Icons"; }

  // The favourites file of the JSON list, sealed with keyHex; and an icon.
  void writeFile(const std::string& json, const std::string& keyHex = FavoritesManager::kDefaultFavoriteKeyHex) {
    PORTIVO_REQUIRE_PROGRAM("openssl");
    auto plain = pythonArchive(tmp, json);
    auto in = tmp.write("plain.archive", std::string(plain.begin(), plain.end()));
    fs::create_directories(icons());
    tmp.write("Library/Favorites/Icons/a.png", "icon");
    std::string out;
    ASSERT_EQ(testsupport::runCommand("openssl enc -aes-128-cbc -K " + keyHex + " -iv " +
                                          hexOf(Crypto::kDefaultInitialisationVector) + " -in '" + in.string() +
                                          "' -out '" + list().string() + "' 2>&1",
                                      &out),
              0)
        << out;
  }
  std::shared_ptr<Store> storeWith(const std::string& name, std::vector<std::string> apps) {
    auto s = add(name);
    auto c = std::dynamic_pointer_cast<ScriptedCatalogue>(s->applicationServices);
    for (auto& n : apps) {
      auto a = std::make_shared<ScriptedApp>();
      a->name = n;
      c->apps.push_back(a);
    }
    return s;
  }
  static bool isRecent(Store& s, const std::string& app) {
    for (auto& a : std::dynamic_pointer_cast<ScriptedCatalogue>(s.applicationServices)->apps)
      if (a->name == app) return a->recent;
    return false;
  }
};

TEST_F(Favorites, MoveOntoTheirStoresAndTheFileIsRenamed) {
  auto alpha = storeWith("Alpha", {"calc", "word"});
  auto beta = storeWith("Beta", {"paint"});
  writeFile("[" + favorite("ALPHA", "calc", R"(, "appUUID": "kept-id", "lastPointOnScreen": "{12.5, 40}")") + ", " +
            favorite("alpha", "calc") + ", " + favorite("Beta", "paint") + ", " + favorite("Gone", "calc") + ", " +
            favorite("Beta", "missing") + "]");

  FavoritesManager fm;
  ASSERT_EQ(fm.favorites.size(), 5u);
  EXPECT_EQ(fm.favorites[0]->appUUID, "kept-id");
  EXPECT_FLOAT_EQ(fm.favorites[0]->lastPointX, 12.5f);
  EXPECT_EQ(fm.favorites[0]->uniqueName(), "calc");
  EXPECT_EQ(fm.favorites[0]->description(),
            "Store Name:            ALPHA\nUnique Store App Name: calc\nFriendly App Name:     The calc\n");
  // Without "appUUID": a fresh dashed upper-case identifier.
  EXPECT_TRUE(std::regex_match(fm.favorites[1]->appUUID,
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << fm.favorites[1]->appUUID;

  EXPECT_TRUE(fm.moveFavoritesToAppFlag());
  ASSERT_TRUE(alpha->recents && beta->recents);
  EXPECT_EQ(*alpha->recents, (std::vector<std::string>{"calc", "calc"}));
  EXPECT_EQ(*beta->recents, (std::vector<std::string>{"paint"}));
  EXPECT_TRUE(isRecent(*alpha, "calc"));
  EXPECT_FALSE(isRecent(*alpha, "word"));
  EXPECT_TRUE(isRecent(*beta, "paint"));

  EXPECT_FALSE(fs::exists(list()));
  EXPECT_TRUE(fs::exists(saved()));
  EXPECT_FALSE(fs::exists(icons()));
  // The store list on disk holds them before the file is renamed.
  EXPECT_FALSE(manager().isWritePending());
  manager().readStores();
  auto reread = manager().storeForName("Alpha");
  ASSERT_TRUE(reread && reread->recents);
  EXPECT_EQ(*reread->recents, (std::vector<std::string>{"calc", "calc"}));
}

struct Unmoved {
  const char* name;
  std::string file;  // JSON; empty: no file
  const char* keyHex;
  size_t favorites;
};

TEST_F(Favorites, NothingFindsItsPlaceAndTheFileStays) {
  const std::string other = "00112233445566778899aabbccddeeff";
  const Unmoved rows[] = {
      {"stores gone", "[" + favorite("Gone", "calc") + ", " + favorite("Old", "calc") + "]",
       FavoritesManager::kDefaultFavoriteKeyHex, 2},
      {"application gone", "[" + favorite("alpha", "paint") + "]", FavoritesManager::kDefaultFavoriteKeyHex, 1},
      {"another key", "[" + favorite("Alpha", "calc") + "]", other.c_str(), 0},
      {"root not a list", favorite("Alpha", "calc"), FavoritesManager::kDefaultFavoriteKeyHex, 0},
      {"an entry not a favourite", R"([{"$class": "Other", "storeName": "Alpha"}])",
       FavoritesManager::kDefaultFavoriteKeyHex, 0},
      {"no file", "", FavoritesManager::kDefaultFavoriteKeyHex, 0},
  };
  auto alpha = storeWith("Alpha", {"calc"});
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(FavoritesManager::favoritesFilePath());
    if (row.file.empty())
      fs::create_directories(icons());
    else
      writeFile(row.file, row.keyHex);
    FavoritesManager fm;
    fm.readFavorites();  // read again, as at start-up
    EXPECT_EQ(fm.favorites.size(), row.favorites);
    EXPECT_FALSE(fm.moveFavoritesToAppFlag());
    EXPECT_EQ(fs::exists(list()), !row.file.empty());
    EXPECT_FALSE(fs::exists(saved()));
    EXPECT_FALSE(fs::exists(icons()));
    EXPECT_TRUE(!alpha->recents || alpha->recents->empty());
    EXPECT_FALSE(isRecent(*alpha, "calc"));
  }
}

TEST_F(Favorites, AStoreListThatCannotBeWrittenKeepsTheFile) {
  auto alpha = storeWith("Alpha", {"calc"});
  writeFile("[" + favorite("Alpha", "calc") + "]");
  fs::remove_all(tmp / "Library/Stores");
  tmp.write("Library/Stores", "in the way");  // a plain file where the folder should be
  FavoritesManager fm;
  EXPECT_TRUE(fm.moveFavoritesToAppFlag());
  EXPECT_TRUE(fs::exists(list()));
  EXPECT_FALSE(fs::exists(saved()));
  EXPECT_FALSE(fs::exists(icons()));
  fs::remove(tmp / "Library/Stores");
  EXPECT_TRUE(manager().flushPendingWrite());
}

TEST_F(Favorites, TheKeyIsASetting) {
  auto alpha = storeWith("Alpha", {"calc"});
  const std::string other = "00112233445566778899aabbccddeeff";
  writeFile("[" + favorite("Alpha", "calc") + "]", other);
  FavoritesManager fm;
  EXPECT_TRUE(fm.favorites.empty());
  std::vector<uint8_t> key;
  for (size_t i = 0; i < other.size(); i += 2) key.push_back(uint8_t(std::stoi(other.substr(i, 2), nullptr, 16)));
  fm.setFavoriteKey(key);
  fm.readFavorites();
  ASSERT_EQ(fm.favorites.size(), 1u);
  EXPECT_TRUE(fm.moveFavoritesToAppFlag());
  EXPECT_TRUE(fs::exists(saved()));
}

}  // namespace

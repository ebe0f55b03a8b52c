#include "documents/qz/qz_items.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "documents/qz/qz_folder_requests.h"
#include "documents/qz/qz_search.h"
#include "documents/qz/qz_sharing_requests.h"
#include "listing_indexes.h"
#include "support/source_dir.h"

namespace {

using nlohmann::json;
using qz::QZFolder;

json fixture(const std::string& name) {
  std::ifstream in(testsupport::sourcePath("tests/documents/data/" + name));
  return json::parse(in);
}

std::vector<std::string> ids(const std::vector<qz::QZItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i->ID.value_or("-"));
  return out;
}

class QZItems : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setTz("UTC");
  }
  void TearDown() override {
    if (savedTz_) ::setenv("TZ", savedTz_->c_str(), 1);
    else ::unsetenv("TZ");
  }
  static void setTz(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  std::optional<std::string> savedTz_;
};

// 2024-01-02 03:04:05 UTC.
constexpr int32_t kJan2 = 1704164645;

struct ListingCase {
  const char* name;
  const char* listing;
  bool box, sync;
  std::vector<std::string> contents;  // ids in order
  std::function<void(const QZFolder&)> check;
};

TEST_F(QZItems, ListingTable) {
  const std::vector<ListingCase> cases = {
      {"root skipped even as parent",
       R"([{"id":"root","isparent":true,"displayname":"R","filecount":3},{"id":"a","type":"file"}])", false, false,
       {"a"},
       [](const QZFolder& f) {
         EXPECT_FALSE(f.ID);
         EXPECT_FALSE(f.displayName);
         EXPECT_EQ(f.numberOfFiles, 0u);
         EXPECT_FALSE(f.isEmpty);
       }},
      {"duplicates: first wins, parent id blocks, no id never a duplicate",
       R"([{"id":"a","type":"file","displayname":"1"},{"id":"p","isparent":true},
           {"id":"a","type":"file","displayname":"2"},{"id":"p","type":"folder"},
           {"type":"file","displayname":"x"},{"type":"file","displayname":"y"}])",
       false, false, {"a", "-", "-"},
       [](const QZFolder& f) {
         EXPECT_EQ(f.ID, "p");
         EXPECT_EQ(f.contents->at(0)->displayName, "1");
       }},
      {"box skipped without the flag and does not take its id",
       R"([{"id":"b","type":"box","displayname":"Box"},{"id":"b","type":"folder","displayname":"Later"}])", false,
       false, {"b"}, [](const QZFolder& f) { EXPECT_EQ(f.contents->at(0)->type, "folder"); }},
      {"box kept with the flag, as a folder",
       R"([{"id":"b","type":"box","displayname":"Box"},{"id":"b","type":"folder","displayname":"Later"}])", true,
       false, {"b"},
       [](const QZFolder& f) {
         EXPECT_EQ(f.contents->at(0)->type, "box");
         EXPECT_NE(std::dynamic_pointer_cast<QZFolder>(f.contents->at(0)), nullptr);
       }},
      {"sync mode: links and notes left out but still block their ids",
       R"([{"id":"l","type":"link","displayname":"L"},{"id":"n","type":"note"},
           {"id":"l","type":"file","displayname":"f1","filename":"Same.TXT","md5":"AA","streamid":"s1",
            "creationdate":"20240102030410"},
           {"id":"n","type":"file"},
           {"id":"g","type":"file","filename":"same.txt","md5":"aa","creationdate":"20240102030405"},
           {"id":"d","type":"folder","streamid":"s2"}])",
       false, true, {"d", "g"},
       [](const QZFolder& f) {
         ASSERT_TRUE(f.md5Map && f.filenameMap && f.qzidMap && f.streamidMap);
         ASSERT_EQ(f.filenameMap->at("same.txt").size(), 1u);
         EXPECT_EQ(f.md5Map->at("aa").at(0)->ID, "g");
         EXPECT_EQ(f.qzidMap->size(), 2u);
         EXPECT_EQ(f.streamidMap->at("s2")->ID, "d");
         EXPECT_FALSE(f.qzidMap->count("l"));
       }},
      {"sync indexes sorted oldest first",
       R"([{"id":"a","type":"file","filename":"X","md5":"m","creationdate":"20240102030410"},
           {"id":"b","type":"file","filename":"x","md5":"M","creationdate":"20240102030405"}])",
       false, true, {"a", "b"},
       [](const QZFolder& f) {
         EXPECT_EQ(f.md5Map->at("m").at(0)->ID, "b");
         EXPECT_EQ(f.filenameMap->at("x").at(1)->ID, "a");
       }},
      {"size as text, number, hex and object",
       R"([{"id":"1","type":"file","displayname":"a","size":"1024"},{"id":"2","type":"file","displayname":"b","size":1024},
           {"id":"3","type":"file","displayname":"c","size":"0x10"},{"id":"4","type":"file","displayname":"d","size":{"n":1}},
           {"id":"5","type":"file","displayname":"e","size":[5]}])",
       false, false, {"1", "2", "3", "4", "5"},
       [](const QZFolder& f) {
         std::vector<uint64_t> sizes;
         for (const auto& c : *f.contents) sizes.push_back(c->size);
         EXPECT_EQ(sizes, (std::vector<uint64_t>{1024, 1024, 16, 0, 0}));
         EXPECT_EQ(f.contents->at(0)->sizeAsString, "1.00KB");
       }},
      {"dates of 13, 14 and 15 characters",
       R"([{"id":"1","type":"file","displayname":"a","creationdate":"2024010203040"},
           {"id":"2","type":"file","displayname":"b","creationdate":"20240102030405"},
           {"id":"3","type":"file","displayname":"c","creationdate":"202401020304055"},
           {"id":"4","type":"file","displayname":"d","creationdate":20240102030405}])",
       false, false, {"1", "2", "3", "4"},
       [](const QZFolder& f) {
         std::vector<int32_t> dates;
         for (const auto& c : *f.contents) dates.push_back(c->creationDate);
         EXPECT_EQ(dates, (std::vector<int32_t>{0, kJan2, 0, 0}));
       }},
      {"creator names",
       R"([{"id":"1","type":"file","displayname":"a","creatorname":"","creatorlname":"Smith","creatorfname":"Ann"},
           {"id":"2","type":"file","displayname":"b","creatorfname":"Ann"},
           {"id":"3","type":"file","displayname":"c","creatorlname":"Smith","creatorfname":5},
           {"id":"4","type":"file","displayname":"d"},
           {"id":"5","type":"file","displayname":"e","creatorname":"Bo","creatorlname":"Smith"}])",
       false, false, {"1", "2", "3", "4", "5"},
       [](const QZFolder& f) {
         std::vector<std::string> names;
         for (const auto& c : *f.contents) names.push_back(c->creatorName.value_or("?"));
         EXPECT_EQ(names, (std::vector<std::string>{"Smith, Ann", "Ann", "Smith", "Anonymous", "Bo"}));
       }},
      {"order: folders by name, then the rest by name",
       R"([{"id":"b","type":"file","displayname":"b"},{"id":"Z","type":"folder","displayname":"Z"},
           {"id":"a","type":"note","displayname":"a"},{"id":"x","type":"folder","displayname":"x"}])",
       false, false, {"x", "Z", "a", "b"}, nullptr},
      {"an entry that is not an object ends the walk, what was read is kept and sorted",
       R"([{"id":"b","type":"file","displayname":"b"},{"id":"a","type":"file","displayname":"a"},7,
           {"id":"c","type":"file"}])",
       false, false, {"a", "b"}, nullptr},
      {"not an array: an empty folder at its start values", R"({"id":"x"})", false, false, {},
       [](const QZFolder& f) {
         EXPECT_TRUE(f.isEmpty);
         EXPECT_EQ(f.contentsCount(), 0);
       }},
      {"wrong types count as absent",
       R"([{"id":5,"type":"file","displayname":["n"],"isparent":"yes","md5":1}])", false, false, {"-"},
       [](const QZFolder& f) {
         EXPECT_FALSE(f.contents->at(0)->displayName);
         EXPECT_FALSE(std::static_pointer_cast<qz::QZFile>(f.contents->at(0))->MD5);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = QZFolder::parseQZFolderUsingJSONValue(json::parse(c.listing), c.box, c.sync);
    ASSERT_TRUE(f && f->contents);
    EXPECT_EQ(ids(*f->contents), c.contents);
    EXPECT_EQ(f->md5Map.has_value(), c.sync);
    if (c.check) c.check(*f);
    // Read from the text entry by entry: the same record.
    auto t = QZFolder::parseQZFolderUsingJSONText(c.listing, c.box, c.sync);
    ASSERT_TRUE(t && t->contents);
    EXPECT_EQ(t->description(), f->description());
    EXPECT_EQ(ids(*t->contents), c.contents);
    if (c.check) c.check(*t);
  }
}

TEST_F(QZItems, ListingTextReadsAsTheTree) {
  std::ifstream in(testsupport::sourcePath("tests/documents/data/folder_listing.json"));
  const std::string fixtureText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<std::string> listings = {
      fixtureText,
      // Nested values, a repeated key (the last one holds), escapes, numbers of every kind.
      R"([{"id":"p","isparent":true,"filecount":"0x10","candelete":1.5,"versions":[{"id":"v"}]},
          {"id":"a","type":"file","md5":"AB","md5":"CD","filename":"X.txt","streamid":"s1","size":1e3,
           "meta":{"id":"inner","list":[1,-2,3.5,null,true,{"k":"v"}]}},
          {"id":"b","type":"File","md5":"cd","filename":"x.TXT","displayname":"\u00e9t\u00e9","size":-4},
          {"id":"a","type":"folder","displayname":"dup"},{"id":"root","type":"file"},
          {"id":"f","type":"box"},{"id":"g","type":"link","url":"u"},{"id":"h","type":"note"}])",
      R"([{"id":"a","type":"file"},[{"id":"b","type":"file"}],{"id":"c","type":"file"}])",
      R"([{"id":"a","type":"file"},"text",{"id":"c","type":"file"}])",
      R"([])",
      R"(7)",
      R"("text")",
      R"({"value":[{"id":"a","type":"file"}]})",
  };
  for (const auto& text : listings)
    for (bool box : {false, true})
      for (bool sync : {false, true}) {
        SCOPED_TRACE(text.substr(0, 60) + (box ? " box" : "") + (sync ? " sync" : ""));
        auto tree = QZFolder::parseQZFolderUsingJSONValue(json::parse(text), box, sync);
        auto events = QZFolder::parseQZFolderUsingJSONText(text, box, sync);
        ASSERT_TRUE(events);
        EXPECT_EQ(events->description(), tree->description());
        EXPECT_EQ(ids(*events->contents), ids(*tree->contents));
        EXPECT_EQ(qztest::syncIndexes(*events), qztest::syncIndexes(*tree));
        EXPECT_EQ(events->isEmpty, tree->isEmpty);
      }
  // Text that is not JSON gives no record, wherever it breaks.
  for (const char* bad : {"", "[", R"([{"id":"a","type":"file"},)", R"([{"id":"a"} x])", R"([{"id":"a"}] [])",
                          R"([{"id":"a","type":"file"},7,{"id":)", "[\"\xff\"]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(QZFolder::parseQZFolderUsingJSONText(bad, false, true));
  }
}

TEST_F(QZItems, ListingParentFieldsAndChildren) {
  auto f = QZFolder::parseQZFolderUsingJSONValue(fixture("folder_listing.json"), false);
  EXPECT_EQ(f->ID, "f1");
  EXPECT_EQ(f->type, "folder");
  EXPECT_EQ(f->numberOfFiles, 1u);
  EXPECT_EQ(f->fileCountAsString, "1 File");
  EXPECT_EQ(f->size, 2048u);
  EXPECT_TRUE(f->canDelete && f->canDownload && f->canView && f->canManagePermissions);
  EXPECT_FALSE(f->canUpload);
  EXPECT_EQ(f->creationDate, kJan2);
  EXPECT_EQ(f->progenyEditDate, 1706933106);
  EXPECT_EQ(f->creatorName, "Smith, Ann");
  EXPECT_EQ(f->qzPath, "/Projects");
  EXPECT_EQ(f->details, "team work");
  EXPECT_FALSE(f->isEmpty);
  EXPECT_EQ(ids(*f->contents), (std::vector<std::string>{"d3", "d2", "n1", "x9", "k1"}));
  auto zeta = std::dynamic_pointer_cast<QZFolder>(f->contents->at(1));
  ASSERT_TRUE(zeta);
  EXPECT_EQ(zeta->fileCountAsString, "7 Files");
  EXPECT_FALSE(zeta->canDownload);  // children carry no rights
  auto file = std::dynamic_pointer_cast<qz::QZFile>(f->contents->at(3));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->MD5, "abcdef");
  EXPECT_EQ(file->thumb600, "t600");
  EXPECT_EQ(file->size, 1024u);
  EXPECT_EQ(f->contents->at(2)->sizeAsString, "0KB");
  EXPECT_EQ(f->contents->at(2)->size, 0u);
  EXPECT_EQ(std::dynamic_pointer_cast<qz::QZLink>(f->contents->at(4))->url, "https://example.test/x");

  // The same moment read in a zone five hours west.
  setTz("EST5");
  auto west = QZFolder::parseQZFolderUsingJSONValue(fixture("folder_listing.json"), false);
  EXPECT_EQ(west->creationDate, kJan2 + 5 * 3600);
  auto none = QZFolder::parseQZFolderUsingJSONValue(json::parse(R"([{"id":"p","isparent":true,"filecount":0}])"), false);
  EXPECT_EQ(none->fileCountAsString, "0 Files");
  EXPECT_EQ(none->progenyEditDate, 0);
}

TEST_F(QZItems, StandaloneRecords) {
  auto file = qz::QZFile::parseQZFileUsingJSONValue(json::parse(
      R"({"id":"f","type":"FILE","details":"d","size":"0x20","md5":"AB","creationdate":"20240102030405",
          "candownload":true,"canview":true,"versions":[{"id":"v1"},3,{"id":"v2","creationdate":"bad"}]})"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, "file");
  EXPECT_EQ(file->details, "d");
  EXPECT_EQ(file->size, 32u);
  EXPECT_EQ(file->creationDate, kJan2);
  EXPECT_TRUE(file->canDownload);
  EXPECT_FALSE(file->canView);  // not read here
  EXPECT_FALSE(file->sizeAsString);
  ASSERT_TRUE(file->versions);
  EXPECT_EQ(file->versions->size(), 1u);
  EXPECT_FALSE(qz::QZFile::parseQZFileUsingJSONValue(json::parse(R"({"creationdate":"bad"})")));
  EXPECT_FALSE(qz::QZFile::parseQZFileUsingJSONValue(json::parse("[1]")));
  auto link = qz::QZLink::parseQZLinkUsingJSONValue(json::parse(R"({"id":"l","url":"u","size":5})"));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->url, "u");
  EXPECT_EQ(link->size, 0u);
  EXPECT_EQ(link->sizeAsString, "0KB");
  EXPECT_TRUE(qz::QZNote::parseQZNoteUsingJSONValue(json::parse(R"({"id":"n"})")));
  EXPECT_EQ(qz::QZFile::parseQZFilesUsingJSONArray(json::parse(R"([{"id":"a"},null,{"id":"b"}])")).size(), 2u);
  EXPECT_TRUE(link->dictionaryRepresentation().contains("url"));
}

TEST_F(QZItems, TreeBreadcrumbAndFavourites) {
  auto tree = qz::parseFolderTree(fixture("folder_tree.json"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->folderID, "r");
  EXPECT_EQ(tree->isRoot, true);
  EXPECT_EQ(tree->isFilled, true);
  EXPECT_EQ(tree->canDownload, false);
  EXPECT_EQ(tree->canCreateSubFolder, true);
  ASSERT_TRUE(tree->children);
  ASSERT_EQ(tree->children->size(), 2u);
  EXPECT_FALSE(tree->children->at(0)->children);  // an empty array gives no list
  ASSERT_TRUE(tree->children->at(1)->children);
  auto empty = tree->children->at(1)->children->at(0);
  EXPECT_FALSE(empty->folderID);
  EXPECT_FALSE(empty->isRoot);  // a node that was not an object stays unread
  auto rep = tree->QZFolderRepresentation();
  EXPECT_EQ(rep->contentsCount(), -1);
  EXPECT_EQ(rep->filename, "Root");
  EXPECT_TRUE(rep->canUpload);
  EXPECT_FALSE(qz::parseFolderTree(json::array()));

  // 256 levels are read; one more is a parse failure, not a deep recursion.
  // Built as text: the parser and the destructor of a deep value do not recurse.
  auto chain = [](size_t levels) {
    std::string text;
    for (size_t i = 1; i < levels; ++i) text += R"({"id":"n","children":[)";
    text += R"({"id":"leaf"})";
    for (size_t i = 1; i < levels; ++i) text += "]}";
    return json::parse(text);
  };
  EXPECT_TRUE(qz::parseFolderTree(chain(qz::kMaxFolderLevels)));
  EXPECT_FALSE(qz::parseFolderTree(chain(qz::kMaxFolderLevels + 1)));
  EXPECT_FALSE(qz::parseFolderTree(chain(100000)));

  auto crumbs = qz::parseBreadcrumbs(json::parse(
      R"([{"id":"c","displayname":"three","ordernum":"3"},{"id":"a","ordernum":1},"skip",
          {"id":"b","ordernum":"2.5"},{"id":"z","displayname":7}])"));
  ASSERT_TRUE(crumbs);
  std::vector<std::string> order;
  for (const auto& c : *crumbs) order.push_back(*c->ID);
  EXPECT_EQ(order, (std::vector<std::string>{"z", "a", "b", "c"}));
  EXPECT_FALSE(crumbs->front()->displayName);
  EXPECT_FALSE(qz::parseBreadcrumbs(json::object()));
  EXPECT_TRUE(qz::parseBreadcrumbs(json(std::vector<json>(qz::kMaxFolderLevels, json::object()))));
  EXPECT_FALSE(qz::parseBreadcrumbs(json(std::vector<json>(qz::kMaxFolderLevels + 1, json::object()))));

  auto favs = qz::parseFavoriteFolders(json::parse(
      R"([{"id":"2","name":"beta","path":"/x","alias":"B"},{"id":3,"name":"numeric id"},[],
          {"id":"1","name":"Alpha"},{"name":"no id"}])"));
  ASSERT_TRUE(favs);
  ASSERT_EQ(favs->size(), 2u);
  EXPECT_EQ(favs->at(0)->displayName, "Alpha");
  EXPECT_EQ(favs->at(1)->parentSemanticPath, "/x");
  EXPECT_EQ(favs->at(1)->alias, "B");
}

TEST_F(QZItems, SearchResultsByVersionAndRank) {
  setTz("UTC");
  qz::QZSearchResults out;
  auto items = qz::QZSearchResults::parseSearchResultsUsingJSONArray(fixture("search_results.json"), &out);
  EXPECT_EQ(out.partialResultsReturned, true);
  // Rank ascending, names case-insensitively within a rank; the box and the
  // duplicate id are gone.
  EXPECT_EQ(ids(items), (std::vector<std::string>{"s2", "s1", "s3"}));
  EXPECT_EQ(items[1]->creationDate, kJan2);
  EXPECT_EQ(items[1]->creationDateString, "1/2/2024 3:04:5 AM");
  auto folder = std::dynamic_pointer_cast<QZFolder>(items[0]);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->numberOfFiles, 3u);
  EXPECT_TRUE(folder->canUpload);

  // Versions of one stream created at 10, 30 and 20: only 30 stays; equal
  // times keep the first; items without a stream all stay.
  auto at = [](int minute) { return "1/1/1970 12:" + std::to_string(minute) + ":0 AM"; };
  json versions = json::array({
      {{"id", "v10"}, {"displayname", "m"}, {"streamid", "s"}, {"creationdate", at(10)}},
      {{"id", "v30"}, {"displayname", "m"}, {"streamid", "s"}, {"creationdate", at(30)}},
      {{"id", "v20"}, {"displayname", "m"}, {"streamid", "s"}, {"creationdate", at(20)}},
      {{"id", "e1"}, {"streamid", "t"}, {"creationdate", at(5)}, {"displayname", "b"}},
      {{"id", "e2"}, {"streamid", "t"}, {"creationdate", at(5)}},
      {{"id", "n1"}, {"displayname", "x"}},
      {{"id", "n2"}, {"displayname", "y"}},
      {{"id", "v30"}, {"streamid", "u"}, {"creationdate", "not a date"}},
  });
  auto filtered = qz::QZSearchResults::parseSearchResultsUsingJSONArray(versions, nullptr, true);
  EXPECT_EQ(ids(filtered), (std::vector<std::string>{"e1", "v30", "n1", "n2"}));
  EXPECT_EQ(filtered[1]->creationDate, 30 * 60);
  auto unfiltered = qz::QZSearchResults::parseSearchResultsUsingJSONArray(versions);
  EXPECT_EQ(unfiltered.size(), 7u);
  EXPECT_TRUE(qz::QZSearchResults::parseSearchResultsUsingJSONArray(json::parse(R"([{"id":"a"},1])")).empty());

  qz::QZSearchRequest r;
  EXPECT_FALSE(r.parseResponseFromJSONValue(json::object()).has_value());
  r.searchQuery = "q";
  r.shouldFilterOutVersions = true;
  auto any = r.parseResponseFromJSONValue(versions);
  auto results = std::any_cast<std::shared_ptr<qz::QZSearchResults>>(any);
  EXPECT_EQ(results->searchQuery, "q");
  EXPECT_EQ(results->results->size(), 4u);
  EXPECT_FALSE(results->partialResultsReturned);
}

TEST_F(QZItems, ContactsWithTheGroupRule) {
  auto list = qz::QZContact::parseContactListFromJSONArray(fixture("address_book.json"));
  ASSERT_EQ(list.size(), 6u);
  std::vector<bool> groups;
  for (const auto& c : list) groups.push_back(c->isGroup);
  EXPECT_EQ(groups, (std::vector<bool>{false, true, false, true, false, false}));
  EXPECT_EQ(list[0]->company, "Acme");
  auto sorter = qz::QZContact::getQZContactSortDescriptor();
  EXPECT_FALSE(sorter.ascending);
  EXPECT_EQ(sorter.comparator(*list[1], *list[0]), qz::kOrderedAscending);  // a group before a user
  EXPECT_EQ(sorter.comparator(*list[3], *list[1]), qz::kOrderedAscending);  // all < Team
  EXPECT_TRUE(qz::QZContact::parseContactListFromJSONArray(json::parse(R"([{"name":"a"},"x"])")).empty());
  EXPECT_TRUE(qz::QZContact::parseContactListFromJSONArray(json::object()).empty());
}

TEST_F(QZItems, AccessListInOrder) {
  auto list = qz::parseAccessList(fixture("access_list.json"));
  ASSERT_TRUE(list);
  std::vector<std::string> order;
  for (const auto& u : *list) order.push_back(u->userID.value_or("-"));
  // Groups first, then owners, then by last name.
  EXPECT_EQ(order, (std::vector<std::string>{"g1", "u1", "u2", "u3"}));
  EXPECT_EQ(list->at(1)->isAdmin, true);
  EXPECT_FALSE(qz::parseAccessList(json::object()));
}

}  // namespace

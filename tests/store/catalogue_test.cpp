/*
 * Builds small application trees in memory and checks what the catalogue derives from them: the
 * flat list, the folder hierarchy, the navigation levels, the recents and the lookups by name. The
 * fixture installs the catalogue through the process-wide storeLinks() and reaches it through a
 * store whose protocol client is TreeService, so a refresh receives the tree the test put there. A
 * test either calls build(), which sets the store's tree and parses it, or sets service->answer
 * and asks for an update. flat() and tree() turn the results into short strings, so one comparison
 * covers order, category and nesting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/apps/morvath_app_tree_node.h"
#include "store/catalogue/jx_application_services.h"
#include "store/store.h"
#include "store/store_service.h"
#include "support/temp_dir.h"

namespace {

using Node = MorvathAppTreeNode::Node;

// With no inName the unique name is "Store." plus the name: leaf("App3") is looked up as
// "Store.App3".
Node leaf(const std::string& name, const std::string& inName = "", const std::string& description = "") {
  auto r = std::make_shared<MorvathAppResource>();
  r->fName = name;
  r->inName = inName.empty() ? "Store." + name : inName;
  r->description = description;
  auto n = std::make_shared<MorvathAppTreeNode>(name, r);
  return n;
}

Node folder(const std::string& name, std::vector<Node> children) {
  auto n = std::make_shared<MorvathAppTreeNode>(name);
  auto list = std::make_shared<MorvathAppTreeNode::Children>();
  for (auto& c : children) list->push_back(c);
  n->setMyChildren(list);
  return n;
}

// The root's name is empty, and an application directly below it has an empty category: "Calc()"
// in the flat form.
Node root(std::vector<Node> children) { return folder("", std::move(children)); }

// "name(category)" per item of the flat list.
std::string flat(const JXApplicationServices& c) {
  std::string s;
  // An absent list and an empty one both give "", so a test that cares about the difference asks
  // fullApps() itself.
  for (auto& a : c.fullApps().value_or(JXApplication::List{})) s += (s.empty() ? "" : ",") + a->friendlyAppName() + "(" + a->category + ")";
  return s;
}

// "name" for an application, "Category[...]" for a folder.
std::string tree(const JXApplication::List& list) {
  std::string s;
  for (auto& a : list) {
    if (!s.empty()) s += ",";
    // A non-null children list makes an item a folder, and the recursion prints its content in
    // stored order without sorting, so the string shows the catalogue's own order.
    s += a->children ? a->category + "[" + tree(*a->children) + "]" : a->friendlyAppName();
  }
  return s;
}

// A protocol client that answers a set tree.
struct TreeService : StoreService {
  Tree answer;
  int asked = 0;
  bool lastIpc = false;
  // A plain pointer: the client does not keep the store alive.
  Store* store_ = nullptr;
  std::optional<std::string> createConfigUriFromHost(const std::optional<std::string>& host, bool https) override {
    return (https ? "https://" : "http://") + host.value_or("") + "/config.xml";
  }
  bool readAndParseConfigXMLForStore(Store&) override { return true; }
  Tree retrieveAppTree(Store&, bool ipc) override {
    ++asked;
    lastIpc = ipc;
    return answer;
  }
  Store* store() const override { return store_; }
  void setStore(Store* s) override { store_ = s; }
  std::optional<base::Error> error() const override { return std::nullopt; }
  void setError(std::optional<base::Error>) override {}
};

class Catalogue : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Store::registerArchiveClasses();
    storeLinks() = StoreLinks{};
    JXApplicationServices::install();
    // Set after the reset above, which would clear it. Each call returns the same service, so a
    // test can change its answer at any time.
    storeLinks().makeMorvathManager = [this] { return service; };
    store = std::make_shared<Store>();
    store->name = "Acme";
    store->address = "store.example";
  }
  void TearDown() override {
    // The hook captures this fixture, so it must not stay in the global links after the test.
    storeLinks() = StoreLinks{};
    TempDirTest::TearDown();
  }
  // The reference form of the cast throws if the store carries another kind of catalogue, which
  // fails the test at once.
  JXApplicationServices& catalogue() { return dynamic_cast<JXApplicationServices&>(*store->applicationServices); }
  // The tree is also left in the store, because parseAppTree(nullptr) rebuilds from there.
  JXApplicationServices& build(const Node& appTree) {
    store->appTree = appTree;
    catalogue().parseAppTree(appTree);
    return catalogue();
  }
  std::shared_ptr<TreeService> service = std::make_shared<TreeService>();
  std::shared_ptr<Store> store;
};

TEST_F(Catalogue, TreesGiveBothLists) {
  struct Case {
    const char* what;
    Node appTree;
    const char* flat;
    const char* tree;
  };
  // The flat list sorts by name alone, with the nearest folder as category; the hierarchy puts
  // applications first and sorts each group. With F[x], y and E[w] that gives w, x, y in the one
  // and y, E, F in the other.
  Case cases[] = {
      {"a single top-level app", root({leaf("Calc")}), "Calc()", "Calc"},
      {"A/B nesting", root({folder("A", {leaf("One"), folder("B", {leaf("Two")})})}), "One(A),Two(B)",
       "A[One,B[Two]]"},
      {"folder names are trimmed", root({folder("  Office \n", {leaf("Word")})}), "Word(Office)", "Office[Word]"},
      {"upper-case Z sorts before lower-case a", root({leaf("apple"), leaf("Zebra")}), "Zebra(),apple()",
       "Zebra,apple"},
      {"applications before folders at each level", root({folder("F", {leaf("x")}), leaf("y"), folder("E", {leaf("w")})}),
       "w(E),x(F),y()", "y,E[w],F[x]"},
      {"a node with neither children nor resource is skipped",
       root({std::make_shared<MorvathAppTreeNode>("empty"), leaf("k")}), "k()", "k"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& cat = build(c.appTree);
    EXPECT_EQ(flat(cat), c.flat);
    EXPECT_EQ(tree(*cat.fullHierarchicalApps()), c.tree);
    EXPECT_EQ(cat.currentCategoryLevel(), 0u);
    // The named copy keeps the list alive through the loop; before C++23 a range-for over a
    // dereferenced temporary would not.
    auto all = cat.fullApps();
    for (auto& a : *all) EXPECT_EQ(a->storeName, "Acme");
  }
}

TEST_F(Catalogue, NavigatesLevelsAndAscendingPastTheDepthChangesNothing) {
  auto& cat = build(root({leaf("Top"), folder("A", {leaf("zed"), leaf("One"), folder("B", {leaf("Two")})})}));
  // Deeper levels keep the tree order until shown.
  EXPECT_EQ(tree(cat.combinedListForCurrentLevel()), "Top,A[zed,One,B[Two]]");
  // At the root the store's name stands in for a folder name.
  EXPECT_EQ(cat.currentCategoryName(), "Acme");

  EXPECT_EQ(tree(cat.descendCategoryLevelToItem("A")), "One,zed,B[Two]");
  EXPECT_EQ(tree(cat.descendCategoryLevelToItem("B")), "Two");
  EXPECT_EQ(cat.currentCategoryName(), "B");
  EXPECT_EQ(tree(cat.applistForCategoryList()), "Two");
  // An unknown folder leaves the level as it is, here 2, and returns the current list.
  EXPECT_EQ(tree(cat.descendCategoryLevelToItem("Nope")), "Two");
  EXPECT_EQ(cat.currentCategoryLevel(), 2u);

  // Three levels up from depth 2 is refused as a whole, not cut down to the root.
  EXPECT_EQ(tree(cat.ascendCategoryLevels(3)), "Two");
  EXPECT_EQ(cat.filterNameList(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(tree(cat.ascendCategoryLevels(1)), "One,zed,B[Two]");
  // Showing A sorted it for good: One now comes before zed when seen from the root too.
  EXPECT_EQ(tree(cat.ascendToRootCategroyLevel()), "Top,A[One,zed,B[Two]]");
  EXPECT_EQ(cat.categoryList(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(Catalogue, FeaturedAppIsTwiceInTheListAndOnceInTheRecents) {
  auto word = leaf("Word", "Farm.Office.Word");
  // Both nodes share one resource, so a single unique name appears under two categories.
  auto featured = std::make_shared<MorvathAppTreeNode>("Word", word->myAppResource);
  store->recents = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"Farm.Office.Word"});
  auto& cat = build(root({folder("Featured", {featured}), folder("Office", {word}), leaf("Paint", "Paint")}));

  auto all = *cat.fullApps();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(flat(cat), "Paint(),Word(Featured),Word(Office)");
  auto recents = cat.recentAppList();
  ASSERT_EQ(recents.size(), 1u);
  EXPECT_EQ(recents[0]->category, "Office");

  struct Lookup {
    const char* name;
    const char* found;  // the unique name found, "" for none
  } lookups[] = {{"Word", "Farm.Office.Word"}, {"Paint", "Paint"}, {"Office.Word", ""}, {"Farm", ""}, {"word", ""}};
  // Only the whole friendly name matches, case included; parts of the unique name such as "Farm"
  // find nothing.
  for (auto& l : lookups) {
    SCOPED_TRACE(l.name);
    auto a = cat.applicationForFriendlyName(l.name);
    EXPECT_EQ(a ? a->uniqueAppName() : "", l.found);
  }
  EXPECT_TRUE(cat.applicationForUniqueName("Farm.Office.Word"));
  EXPECT_FALSE(cat.applicationForUniqueName("Word"));

  cat.removeAllApps();
  EXPECT_FALSE(cat.applicationForUniqueName("Paint"));
  // Removal empties the lookups but leaves the hierarchy with Paint, Featured and Office.
  EXPECT_EQ(cat.fullHierarchicalApps()->size(), 3u);
}

TEST_F(Catalogue, KeywordTable) {
  struct Case {
    const char* description;
    const char* shortDescription;
    const char* keyword;
  } cases[] = {
      {"", "", ""},
      {"A plain text", "A plain text", ""},
      {"Spreadsheet KEYWORDS: mobile", "Spreadsheet", "mobile"},
      {" Editor \n keywords:  Mobile \n", "Editor", "Mobile"},
      {"Viewer keyword without colon", "Viewer", ""},
      {"Two: colons KEYWORDS: x", "Two: colons", ""},
      {"Time: 10 o'clock", "Time: 10 o'clock", ""},
  };
  // The short description stops before the word "keyword", in either case, and is trimmed. A
  // second colon, as in "Two: colons KEYWORDS: x", leaves the keyword empty though the text is
  // still cut.
  for (auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto& cat = build(root({leaf("App", "", c.description)}));
    auto a = cat.fullApps()->at(0);
    EXPECT_EQ(a->shortDescription, c.shortDescription);
    EXPECT_EQ(a->keyword, c.keyword);
  }
}

TEST_F(Catalogue, RefreshKeepsTheListsWhenNoTreeCame) {
  service->answer = root({leaf("One"), leaf("Two")});
  ASSERT_TRUE(catalogue().updateAppListRequestedInBackground(true));
  EXPECT_TRUE(service->lastIpc);
  EXPECT_EQ(flat(catalogue()), "One(),Two()");
  EXPECT_EQ(store->getConfigURL().value_or(""), "http://store.example/config.xml");

  for (Node none : {Node(), folder("", {}), std::make_shared<MorvathAppTreeNode>("")}) {
    service->answer = none;
    if (none && none->myChildren()) none->setMyChildren(nullptr);
    EXPECT_FALSE(catalogue().updateAppList());
    EXPECT_EQ(flat(catalogue()), "One(),Two()");
  }
  // The store's tree is gone, so a rebuild from it is empty.
  catalogue().parseAppTree(nullptr);
  EXPECT_EQ(flat(catalogue()), "");
}

TEST_F(Catalogue, NoListsBeforeTheFirstRebuild) {
  // Never parsed: fullApps() has no value, while the other accessors give empty results.
  auto fresh = JXApplicationServices::applicationServicesForStore(store.get());
  EXPECT_FALSE(fresh->fullApps());
  EXPECT_TRUE(fresh->fullAppList().empty());
  EXPECT_TRUE(fresh->recentAppList().empty());
  EXPECT_FALSE(fresh->applicationForFriendlyName("x"));
  EXPECT_TRUE(fresh->combinedListForCurrentLevel().empty());
}

TEST_F(Catalogue, RebuildOnAThreadDuringLookupsOnMain) {
  std::vector<Node> apps;
  for (int i = 0; i < 40; ++i) apps.push_back(leaf("App" + std::to_string(i)));
  store->recents = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"Store.App3", "Store.App7"});
  auto& cat = build(root({folder("F", apps), leaf("Solo")}));
  std::atomic<bool> done{false};
  std::thread refresh([&] {
    // Each rebuild reads the same tree from the store, so the content stays constant while the
    // lists are replaced under the reader.
    for (int i = 0; i < 200; ++i) cat.parseAppTree(nullptr);
    done = true;
  });
  size_t found = 0;
  for (int i = 0; i < 10000; ++i) {
    if (cat.applicationForUniqueName("Store.App" + std::to_string(i % 40))) ++found;
    found += cat.recentAppList().size() == 2;
    found += cat.combinedListForCurrentLevel().size() == 2;
    if (i % 100 == 0) cat.descendCategoryLevelToItem("F"), cat.ascendToRootCategroyLevel();
  }
  // Joined before the final checks, and before the locals the thread uses by reference go away.
  refresh.join();
  EXPECT_TRUE(done);
  EXPECT_GT(found, 0u);
  // The 40 applications in F plus Solo.
  EXPECT_EQ(cat.fullApps()->size(), 41u);
}

TEST_F(Catalogue, ACopyOutlivingItsSourceKeepsAUsableCatalogue) {
  store->appTree = root({leaf("One")});
  catalogue().parseAppTree(nullptr);
  auto copy = store->copy();
  EXPECT_EQ(copy->applicationServices, store->applicationServices);
  // Drops the last owner of the source store; the catalogue lives on through the copy.
  store.reset();
  auto& shared = dynamic_cast<JXApplicationServices&>(*copy->applicationServices);
  EXPECT_FALSE(shared.store());
  EXPECT_EQ(flat(shared), "One()");
  // With no store left there is nobody to ask, so the update fails, yet a tree handed in directly
  // is still parsed.
  EXPECT_FALSE(shared.updateAppList());
  shared.parseAppTree(root({leaf("Two")}));
  EXPECT_EQ(flat(shared), "Two()");
}

TEST_F(Catalogue, StoreRebuildsItsCatalogueWhenReadBack) {
  // The tree is never parsed here, so the list found after reading can only come from the rebuild
  // on reading.
  store->appTree = root({leaf("Kept")});
  auto bytes = archiveStoreList({store});
  auto read = unarchiveStoreList(bytes);
  ASSERT_TRUE(read);
  auto& back = *read;
  ASSERT_EQ(back.size(), 1u);
  auto* cat = dynamic_cast<JXApplicationServices*>(back[0]->applicationServices.get());
  ASSERT_TRUE(cat);
  EXPECT_EQ(flat(*cat), "Kept()");
  EXPECT_NE(back[0]->description().find("friendlyAppName:  Kept"), std::string::npos);
}

}  // namespace

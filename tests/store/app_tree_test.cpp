#include <gtest/gtest.h>

#include <random>

#include "platform/localized_strings.h"
#include "store/apps/app_collation.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/store.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "store_fixture.h"

namespace {

using Node = MorvathAppTreeNode::Node;
using appcollation::Strength;

Node app(const std::string& name, std::optional<std::string> folder = std::nullopt) {
  auto r = std::make_shared<MorvathAppResource>();
  r->fName = name;
  r->folder = std::move(folder);
  r->inName = "in:" + name;
  return MorvathAppTreeNode::leaf(r);
}

// "Name" for a leaf, "Name[...]" for a node with children, "Name/" for a
// folder without them.
std::string dump(const Node& n) {
  std::string s = n->myName().value_or("");
  if (n->myChildren()) {
    s += "[";
    bool first = true;
    for (auto& c : *n->myChildren()) {
      if (!first) s += ",";
      first = false;
      s += dump(c);
    }
    s += "]";
  } else if (n->isFolder()) {
    s += "/";
  }
  return s;
}

std::string docFinder() { return platform::localizedString(MorvathAppTreeNode::kDocFinderNameKey); }

TEST(AppTree, FilesAsTheExamplesShow) {
  const std::string doc = docFinder();
  ASSERT_NE(doc, MorvathAppTreeNode::kDocFinderNameKey);
  struct App {
    std::string name;
    std::optional<std::string> folder;
    bool featured = false;
  };
  struct Case {
    const char* what;
    std::vector<App> apps;
    std::string tree;
  } cases[] = {
      {"folder with and without a closing backslash", {{"Word", "Office"}, {"Excel", "Office\\"}},
       "[Office[Excel,Word]]"},
      {"leading backslash: a folder with an empty name", {{"Word", "\\Office"}}, "[[Office[Word]]]"},
      {"same name twice keeps both", {{"Calc", "Tools"}, {"Calc", "Tools"}}, "[Tools[Calc,Calc]]"},
      {"new folders among leaves, older ones after them", {{"Hammer", "Tools"}, {"Zip"}, {"Word", "Apps"}},
       "[Apps[Word],Zip,Tools[Hammer]]"},
      {"doc finder first", {{"Alpha"}, {"Beta"}, {doc}, {"aardvark"}}, "[" + doc + ",aardvark,Alpha,Beta]"},
      {"doc finder first in a folder too", {{"Alpha", "F"}, {doc, "F"}}, "[F[" + doc + ",Alpha]]"},
      {"folders match without regard to case", {{"Word", "Office"}, {"Excel", "OFFICE"}, {"Note", "office\\Sub"}},
       "[Office[Excel,Sub[Note],Word]]"},
      {"a new folder goes among the leaves by name, without regard to case",
       {{"b", "X"}, {"B2", "X"}, {"a", "X"}, {"x1", "X\\beta"}, {"x2", "X\\Alpha"}},
       "[X[a,Alpha[x2],b,B2,beta[x1]]]"},
      {"featured", {{"Word", "Office"}, {"Word", "Office", true}}, "[Featured[Word],Office[Word]]"},
      {"nested paths", {{"A", "One\\Two\\Three"}, {"B", "One\\Two"}}, "[One[Two[B,Three[A]]]]"},
      {"a leaf of the folder's name makes a new folder", {{"Tools"}, {"Saw", "Tools"}}, "[Tools[Saw],Tools]"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto root = std::make_shared<MorvathAppTreeNode>();
    for (auto& a : c.apps) {
      if (a.featured) EXPECT_FALSE(root->insertFeaturedApp(app(a.name, a.folder)));
      else EXPECT_FALSE(root->insert(app(a.name, a.folder)));
    }
    EXPECT_EQ(dump(root), c.tree);
  }
}

TEST(AppTree, EntriesWithoutANameDoNotStopTheOthers) {
  auto root = std::make_shared<MorvathAppTreeNode>();
  auto nameless = std::make_shared<MorvathAppResource>();
  nameless->folder = "Office";
  root->insert(MorvathAppTreeNode::leaf(nameless));
  root->insert(nullptr);
  root->insert(app("Word", "Office"));
  root->insert(app("Zip"));
  EXPECT_EQ(dump(root), "[Zip,Office[,Word]]");
}

// A path deeper than the deepest level ends there, its leaf last; paths
// at the limit keep every folder, and two deep ones share their folders.
TEST(AppTree, DeepFolderPathsEndAtTheDeepestLevel) {
  auto depthOf = [](const Node& root, const std::string& name) {
    size_t depth = 0;
    Node n = root;
    while (n && n->myChildren() && !n->myChildren()->empty()) {
      n = n->myChildren()->nodes().back();
      ++depth;
      if (!n->isFolder()) return n->myName() == name ? depth : 0;
    }
    return size_t(0);
  };
  auto path = [](size_t folders) {
    std::string p;
    for (size_t i = 0; i < folders; ++i) p += (i ? "\\" : "") + std::string("f");
    return p;
  };
  struct Case {
    size_t folders, depth;
  } cases[] = {{1, 2}, {63, 64}, {64, 64}, {20000, 64}};
  for (auto c : cases) {
    SCOPED_TRACE(c.folders);
    auto root = std::make_shared<MorvathAppTreeNode>();
    root->insert(app("Deep", path(c.folders)));
    EXPECT_EQ(depthOf(root, "Deep"), c.depth);
  }
  auto root = std::make_shared<MorvathAppTreeNode>();
  root->insert(app("One", path(20000)));
  root->insert(app("Two", path(30000)));
  ASSERT_EQ(root->myChildren()->size(), 1u);
  EXPECT_EQ(depthOf(root, "Two"), 64u);
}

// The filing as the rules read, one child at a time with the collator: the
// check on the tree's cached keys and ordered runs.
struct RefNode {
  std::optional<std::string> name;
  bool leaf = false;
  std::optional<std::vector<std::shared_ptr<RefNode>>> children;
};
using Ref = std::shared_ptr<RefNode>;

int refCompare(const RefNode& node, const RefNode& child, const std::string& doc) {
  auto special = [&](const RefNode& n) { return n.name && appcollation::equal(*n.name, doc, Strength::WithCase); };
  if (special(node)) return -1;
  if (special(child)) return 1;
  const std::string a = node.name.value_or(""), b = child.name.value_or("");
  if (!node.children && !child.children) return appcollation::compare(a, b, Strength::CaseBlind);
  if (!node.children) return -1;
  if (!child.children) return 1;
  return appcollation::compare(a, b, Strength::WithCase);
}

Ref refPlace(bool last, const std::string& level, const Ref& filed, std::vector<Ref>& list, const std::string& doc) {
  Ref node = last ? filed : std::make_shared<RefNode>(RefNode{level, false, std::nullopt});
  size_t i = 0;
  while (i < list.size() && refCompare(*node, *list[i], doc) > 0) ++i;
  list.insert(list.begin() + long(i), node);
  return node;
}

void refFile(const Ref& root, const Ref& filed, const std::string& path, const std::string& doc) {
  std::vector<std::string> levels;
  size_t start = 0;
  for (size_t cut; (cut = path.find('\\', start)) != std::string::npos; start = cut + 1)
    levels.push_back(path.substr(start, cut - start));
  levels.push_back(path.substr(start));
  Ref current = root;
  for (size_t i = 0; i < levels.size(); ++i) {
    const bool last = i + 1 == levels.size();
    const std::string& level = levels[i];
    if (!current->children) {
      current->children.emplace();
      current = refPlace(last, level, filed, *current->children, doc);
      continue;
    }
    Ref match;
    for (auto& c : *current->children)
      if (c->name && appcollation::equal(*c->name, level, Strength::CaseBlind)) {
        match = c;
        break;
      }
    if (match && !match->leaf && !last) {
      current = match;
      continue;
    }
    if (last && match && level != filed->name.value_or("\x01")) {
      if (match->leaf) return;
      current = match;
      continue;
    }
    current = refPlace(last, level, filed, *current->children, doc);
  }
}

std::string refDump(const Ref& n) {
  std::string s = n->name.value_or("");
  if (n->children) {
    s += "[";
    for (size_t i = 0; i < n->children->size(); ++i) s += (i ? "," : "") + refDump((*n->children)[i]);
    s += "]";
  } else if (!n->leaf) {
    s += "/";
  }
  return s;
}

TEST(AppTree, OrderEqualsThePlainFilingOnRandomTrees) {
  const std::string doc = docFinder();
  const std::vector<std::string> names = {"alpha", "Alpha", "ALPHA", "beta", "Beta", "éclair", "Eclair", "eclair",
                                          "zeta", "Zeta", "10", "9", "", doc, "doc finder", "Gamma", "gamma",
                                          "Ölberg", "olberg", "Tools", "tools", "x y", "x-y",
                                          // Backslashes in a name: the last level is not the name.
                                          "Tools\\Saw", "x\\alpha", "beta\\"};
  const std::vector<std::string> folders = {"", "Tools", "tools", "Office", "Office\\", "\\Office",
                                            "Office\\Sub", "office\\sub", "Tools\\Alpha", "alpha", doc,
                                            "A\\B\\C", "a\\b"};
  std::mt19937 rng(62);
  for (int round = 0; round < 60; ++round) {
    auto root = std::make_shared<MorvathAppTreeNode>();
    auto ref = std::make_shared<RefNode>();
    const int count = 1 + int(rng() % 120);
    for (int i = 0; i < count; ++i) {
      std::string name = names[rng() % names.size()];
      std::string folder = folders[rng() % folders.size()];
      auto node = app(name, folder.empty() ? std::nullopt : std::optional<std::string>(folder));
      root->insert(node);
      std::string path = folder.empty() ? name
                         : folder.back() == '\\' ? folder + name
                                                 : folder + "\\" + name;
      refFile(ref, std::make_shared<RefNode>(RefNode{name, true, std::nullopt}), path, doc);
    }
    ASSERT_EQ(dump(root), refDump(ref)) << "round " << round;
  }
}

TEST(AppTree, HandMadeListsAreFiledIntoByTheSameRules) {
  // A children list put together by hand, out of order: filing still reads
  // it child by child.
  auto folder = std::make_shared<MorvathAppTreeNode>(std::string("F"));
  auto list = std::make_shared<MorvathAppTreeNode::Children>();
  list->push_back(app("m"));
  list->push_back(app("c"));
  list->push_back(app("x"));
  folder->setMyChildren(list);
  auto root = std::make_shared<MorvathAppTreeNode>();
  auto rootList = std::make_shared<MorvathAppTreeNode::Children>();
  rootList->push_back(folder);
  root->setMyChildren(rootList);
  root->insert(app("d", "F"));
  root->insert(app("a", "F"));
  EXPECT_EQ(dump(root), "[F[a,d,m,c,x]]");
  list->erase(0);
  root->insert(app("e", "F"));
  EXPECT_EQ(dump(root), "[F[d,e,m,c,x]]");
  root->insert(app("z", "F"));
  EXPECT_EQ(dump(root), "[F[d,e,m,c,x,z]]");
}

TEST(AppTree, CopyIsShallow) {
  auto root = std::make_shared<MorvathAppTreeNode>();
  root->insert(app("Word", "Office"));
  auto copy = root->copy();
  EXPECT_EQ(copy->myChildren(), root->myChildren());
  auto leaf = app("Excel");
  auto leafCopy = leaf->copy();
  EXPECT_EQ(leafCopy->myAppResource, leaf->myAppResource);
  copy->insert(app("Zip"));
  EXPECT_EQ(dump(root), "[Zip,Office[Word]]");
}

TEST(AppTree, ArchiveRoundTripAndDamagedArchives) {
  auto root = std::make_shared<MorvathAppTreeNode>();
  for (auto& [n, f] : std::vector<std::pair<std::string, std::string>>{
           {"Word", "Office"}, {"Excel", "Office"}, {"Zip", ""}, {"Saw", "Tools\\Hand"}})
    root->insert(app(n, f.empty() ? std::nullopt : std::optional<std::string>(f)));
  base::Error err;
  auto bytes = MorvathAppTreeNode::archiveTree(root);
  auto back = MorvathAppTreeNode::unarchiveTree(bytes, &err);
  ASSERT_TRUE(back) << err.description();
  EXPECT_EQ(dump(back), dump(root));
  EXPECT_FALSE(back->myName());
  EXPECT_EQ(dump(back), "[Tools[Hand[Saw]],Zip,Office[Excel,Word]]");
  auto word = back->myChildren()->at(2)->myChildren()->at(1);
  ASSERT_TRUE(word->myAppResource);
  EXPECT_EQ(word->myAppResource->inName, "in:Word");
  EXPECT_EQ(word->myAppResource->folder, "Office");
  // Filing goes on in a tree read back.
  back->insert(app("PowerPoint", "office"));
  EXPECT_EQ(dump(back), "[Tools[Hand[Saw]],Zip,Office[Excel,PowerPoint,Word]]");

  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  } bad[] = {
      {"empty", {}},
      {"cut short", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() / 2))},
      {"not a property list", std::vector<uint8_t>(100, 'x')},
      {"root is not a node", platform::KeyedArchiver::archive(platform::ArchiveValue(std::string("tree")))},
      {"empty archive", platform::KeyedArchiver::archive(platform::ArchiveValue())},
  };
  for (auto& b : bad) {
    SCOPED_TRACE(b.what);
    base::Error e;
    EXPECT_FALSE(MorvathAppTreeNode::unarchiveTree(b.bytes, &e));
    EXPECT_EQ(e.domain, platform::kArchiveErrorDomain);
    EXPECT_FALSE(e.description().empty());
  }
}

using AppTreeInStore = storetest::StoreTest;

TEST_F(AppTreeInStore, AStoreArchivesItsTree) {
  auto root = std::make_shared<MorvathAppTreeNode>();
  root->insert(app("Word", "Office"));
  auto store = std::make_shared<Store>();
  store->name = "Work";
  store->appTree = root;
  base::Error err;
  auto stores = unarchiveStoreList(archiveStoreList({store}), &err);
  ASSERT_TRUE(stores) << err.description();
  ASSERT_EQ(stores->size(), 1u);
  auto tree = std::dynamic_pointer_cast<MorvathAppTreeNode>(stores->front()->appTree);
  ASSERT_TRUE(tree);
  EXPECT_EQ(dump(tree), "[Office[Word]]");
}

}  // namespace

#include "store/apps/morvath_app_tree_node.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/localized_strings.h"
#include "store/apps/app_collation.h"
#include "store/archive_values.h"
#include "store/store_log.h"

using appcollation::Strength;
using platform::ArchiveArray;
using platform::ArchiveValue;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using Node = MorvathAppTreeNode::Node;

namespace {

// Moves on whenever a node's name or children-list presence changes, or the
// doc-finder name does: what a list's filing hint rests on.
std::atomic<uint64_t> gStructureEpoch{1};
void structureChanged() { gStructureEpoch.fetch_add(1, std::memory_order_relaxed); }

// The case-blind key of a level name; filing asks for the same few folder
// names over and over.
const std::string& levelKey(const std::string& level) {
  thread_local std::unordered_map<std::string, std::string> keys;
  auto it = keys.find(level);
  if (it != keys.end()) return it->second;
  if (keys.size() >= 1024) keys.clear();
  return keys.emplace(level, appcollation::sortKey(level, Strength::CaseBlind)).first->second;
}

}  // namespace

void MorvathAppTreeNode::Children::insert(size_t index, Node node) {
  nodes_.insert(nodes_.begin() + std::ptrdiff_t(std::min(index, nodes_.size())), std::move(node));
  hintEpoch_ = 0;
}
void MorvathAppTreeNode::Children::erase(size_t index) {
  if (index < nodes_.size()) nodes_.erase(nodes_.begin() + std::ptrdiff_t(index));
  hintEpoch_ = 0;
}
void MorvathAppTreeNode::Children::clear() {
  nodes_.clear();
  hintEpoch_ = 0;
}

Node MorvathAppTreeNode::leaf(std::shared_ptr<MorvathAppResource> resource) {
  Text name = resource ? resource->fName : std::nullopt;
  return std::make_shared<MorvathAppTreeNode>(std::move(name), std::move(resource));
}

void MorvathAppTreeNode::setMyName(Text name) {
  myName_ = std::move(name);
  blindKey_.reset();
  casedKey_.reset();
  structureChanged();
}

void MorvathAppTreeNode::setMyChildren(std::shared_ptr<Children> children) {
  myChildren_ = std::move(children);
  structureChanged();
}

const std::string& MorvathAppTreeNode::blindKey() const {
  if (!blindKey_) blindKey_ = appcollation::sortKey(myName_.value_or(""), Strength::CaseBlind);
  return *blindKey_;
}
const std::string& MorvathAppTreeNode::casedKey() const {
  if (!casedKey_) casedKey_ = appcollation::sortKey(myName_.value_or(""), Strength::WithCase);
  return *casedKey_;
}
const MorvathAppTreeNode::DocKeys& MorvathAppTreeNode::docFinderKeys() {
  static std::mutex mu;
  static std::optional<std::string> lastText;
  thread_local DocKeys keys;
  thread_local bool made = false;
  std::string text = platform::localizedString(kDocFinderNameKey);
  {
    // Another text changes which nodes are special: filing hints made
    // before no longer hold.
    std::lock_guard lk(mu);
    if (lastText != text) {
      if (lastText) structureChanged();
      lastText = text;
    }
  }
  if (!made || keys.text != text) {
    keys = {text, appcollation::sortKey(text, Strength::CaseBlind), appcollation::sortKey(text, Strength::WithCase)};
    made = true;
  }
  return keys;
}

// Equal with case means equal without: the case-blind key, which filing
// needs anyway, rules most names out.
bool MorvathAppTreeNode::isSpecial(const DocKeys& doc) const {
  return myName_ && blindKey() == doc.blind && casedKey() == doc.cased;
}

bool MorvathAppTreeNode::insert(const Node& node) {
  if (!node) return false;
  const auto& r = node->myAppResource;
  // An entry without a display name is filed by its node's name, or as an
  // empty one, so that it never stops the others.
  std::string name = r && r->fName ? *r->fName : node->myName_.value_or("");
  std::string path = name;
  if (r && r->folder) {
    const std::string& folder = *r->folder;
    path = !folder.empty() && folder.back() == '\\' ? folder + name : folder + "\\" + name;
  }
  filePath(node, path);
  return false;
}

bool MorvathAppTreeNode::insertFeaturedApp(const Node& node) {
  if (!node) return false;
  const auto& r = node->myAppResource;
  std::string name = r && r->fName ? *r->fName : node->myName_.value_or("");
  filePath(node, std::string(kFeaturedFolder) + "\\" + name);
  return false;
}

void MorvathAppTreeNode::filePath(const Node& node, const std::string& path) {
  std::vector<std::string> levels;
  size_t start = 0;
  for (;;) {
    size_t cut = path.find('\\', start);
    levels.push_back(path.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  // A store may name folders deeper than anyone reads, and every walker of
  // the tree goes down it: such a path keeps its first folders and files
  // the node at the deepest level.
  if (levels.size() > kMaxDepth) {
    STORE_LOG(3, "Folder path of %zu levels filed at level %zu: %.80s", levels.size(), kMaxDepth, path.c_str());
    levels[kMaxDepth - 1] = std::move(levels.back());
    levels.resize(kMaxDepth);
  }
  // The root is this node; a copy of the pointer keeps it whatever a caller
  // holds.
  Node current(std::shared_ptr<MorvathAppTreeNode>{}, this);
  const DocKeys& doc = docFinderKeys();
  for (size_t i = 0; i < levels.size(); ++i)
    if (!fileLevel(current, node, levels[i], i + 1 == levels.size(), doc)) break;
}

bool MorvathAppTreeNode::insertElementIntoTree(Node& current, const Node& newElement, const Text& pathLevel,
                                               bool endOfPath) {
  if (!pathLevel) return false;
  return fileLevel(current, newElement, *pathLevel, endOfPath, docFinderKeys());
}

Node MorvathAppTreeNode::makeNodeToInsert(bool lastLevel, const std::string& pathLevel, const Node& newElement,
                                          Children& children) {
  return place(lastLevel, pathLevel, newElement, children, docFinderKeys());
}

bool MorvathAppTreeNode::fileLevel(Node& current, const Node& newElement, const std::string& level, bool endOfPath,
                                   const DocKeys& doc) {
  if (!current || !newElement) return false;
  if (!current->myChildren_) {
    auto list = std::make_shared<Children>();
    Node placed = place(endOfPath, level, newElement, *list, doc);
    current->setMyChildren(list);
    current = placed;
    return true;
  }
  Children& children = *current->myChildren_;
  // At the last level a leaf named as the level is placed whatever matches,
  // so the search is only needed where its answer counts.
  const bool sameName = newElement->myName_ && *newElement->myName_ == level;
  if (!endOfPath || !sameName) {
    const std::string& key = levelKey(level);
    Node match;
    for (const Node& child : children.nodes_)
      if (child && child->myName_ && child->blindKey() == key) {
        match = child;
        break;
      }
    if (match && match->isFolder() && !endOfPath) {
      current = match;
      return true;
    }
    if (match && endOfPath) {
      if (!match->isFolder()) return false;
      current = match;
      return true;
    }
  }
  current = place(endOfPath, level, newElement, children, doc);
  return true;
}

Node MorvathAppTreeNode::place(bool lastLevel, const std::string& pathLevel, const Node& newElement,
                               Children& children, const DocKeys& doc) {
  Node node = lastLevel ? newElement : std::make_shared<MorvathAppTreeNode>(pathLevel);
  if (!node) return node;
  auto& list = children.nodes_;
  const uint64_t epoch = gStructureEpoch.load(std::memory_order_relaxed);

  // The hint: leading specials, then the run of listless nodes in order.
  if (children.hintEpoch_ != epoch) {
    size_t s = 0;
    while (s < list.size() && list[s] && list[s]->isSpecial(doc)) ++s;
    size_t e = s;
    while (e < list.size() && list[e] && !list[e]->myChildren_ && !list[e]->isSpecial(doc) &&
           (e == s || list[e - 1]->blindKey() <= list[e]->blindKey()))
      ++e;
    children.specials_ = s;
    children.sortedEnd_ = e;
    children.hintEpoch_ = epoch;
  }

  // Does the node sort before (or equal to) the child: then it goes before it.
  const bool special = node->isSpecial(doc);
  const bool hasList = node->myChildren_ != nullptr;
  auto goesBefore = [&](const Node& child) {
    if (special) return true;
    if (!child) return false;
    if (child->isSpecial(doc)) return false;
    const bool childList = child->myChildren_ != nullptr;
    if (!hasList && !childList) return node->blindKey() <= child->blindKey();
    if (hasList != childList) return !hasList;
    return node->casedKey() <= child->casedKey();
  };

  size_t at;
  if (special) {
    at = 0;
  } else {
    // Specials never take a later node; a node with a list goes after every
    // listless one, so the ordered run is searched by halves, and only what
    // follows it one by one.
    size_t from = children.sortedEnd_;
    if (!hasList) {
      auto it = std::lower_bound(list.begin() + std::ptrdiff_t(children.specials_),
                                 list.begin() + std::ptrdiff_t(children.sortedEnd_), node->blindKey(),
                                 [](const Node& c, const std::string& key) { return c->blindKey() < key; });
      from = size_t(it - list.begin());
    }
    at = from;
    if (at == children.sortedEnd_)
      while (at < list.size() && !goesBefore(list[at])) ++at;
  }
  list.insert(list.begin() + std::ptrdiff_t(at), node);

  // Keep the hint true for what was just placed.
  if (special) {
    ++children.specials_;
    ++children.sortedEnd_;
  } else if (!hasList && at <= children.sortedEnd_ && at >= children.specials_) {
    ++children.sortedEnd_;
  } else if (at < children.sortedEnd_) {
    children.hintEpoch_ = 0;
  }
  return node;
}

void MorvathAppTreeNode::encode(KeyedArchiver& a) const {
  a.encode("myAppResource", myAppResource ? ArchiveValue(std::shared_ptr<platform::Archivable>(myAppResource))
                                          : ArchiveValue());
  a.encode("myName", storearchive::value(myName_));
  if (myChildren_) {
    ArchiveArray list;
    for (const Node& c : *myChildren_)
      list.push_back(c ? ArchiveValue(std::shared_ptr<platform::Archivable>(c)) : ArchiveValue());
    a.encode("myChildren", list);
  } else {
    a.encode("myChildren", ArchiveValue());
  }
}

std::shared_ptr<MorvathAppTreeNode> MorvathAppTreeNode::initWithCoder(KeyedUnarchiver& u) {
  auto n = std::make_shared<MorvathAppTreeNode>();
  n->myAppResource = u.decodeObject<MorvathAppResource>("myAppResource");
  n->myName_ = storearchive::text(u, "myName");
  auto children = u.decode("myChildren");
  if (auto* a = children.get<ArchiveArray>()) {
    n->myChildren_ = std::make_shared<Children>();
    // Entries of another kind are left out.
    for (auto& e : *a)
      if (auto* o = e.get<std::shared_ptr<platform::Archivable>>())
        if (auto c = std::dynamic_pointer_cast<MorvathAppTreeNode>(*o)) n->myChildren_->nodes_.push_back(c);
  }
  return n;
}

void MorvathAppTreeNode::registerArchiveClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    KeyedUnarchiver::registerClass(kArchiveClassName, [](KeyedUnarchiver& u) { return initWithCoder(u); });
    KeyedUnarchiver::registerClass(MorvathAppResource::kArchiveClassName,
                                   [](KeyedUnarchiver& u) { return MorvathAppResource::initWithCoder(u); });
  });
}

std::vector<uint8_t> MorvathAppTreeNode::archiveTree(const Node& root) {
  return KeyedArchiver::archive(root ? ArchiveValue(std::shared_ptr<platform::Archivable>(root)) : ArchiveValue());
}

Node MorvathAppTreeNode::unarchiveTree(const std::vector<uint8_t>& bytes, base::Error* error) {
  registerArchiveClasses();
  auto root = KeyedUnarchiver::unarchive(bytes, error);
  if (!root) return nullptr;
  auto* o = root->get<std::shared_ptr<platform::Archivable>>();
  auto tree = o ? std::dynamic_pointer_cast<MorvathAppTreeNode>(*o) : nullptr;
  if (!tree && error)
    *error = base::Error(platform::kArchiveErrorDomain, platform::kArchiveErrorCorrupt,
                         "the application tree cannot be read: its root is not a tree node");
  return tree;
}

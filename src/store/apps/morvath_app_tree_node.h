#pragma once
// A node of a store's application tree: a folder, or a leaf that carries a
// resource. The store keeps the root and archives it with itself
// ("MorvathAppTreeNode"); both store protocols file their resources into a
// new tree with insert.
//
// A tree is filed on one thread; nodes cache the collation keys of their
// names while it is filed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/keyed_archive.h"
#include "store/apps/morvath_app_resource.h"

class MorvathAppTreeNode : public platform::Archivable {
 public:
  using Node = std::shared_ptr<MorvathAppTreeNode>;
  using Text = std::optional<std::string>;
  static constexpr const char* kArchiveClassName = "MorvathAppTreeNode";
  // Localisation key of the document finder's name, whose node sorts first.
  static constexpr const char* kDocFinderNameKey = "OrvaneDocFinderAppNameKey";
  static constexpr const char* kFeaturedFolder = "Featured";
  // The deepest level a node is filed at; deeper folder paths end there.
  static constexpr size_t kMaxDepth = 64;

  // The children of a node in display order. Reads are open; changes go
  // through these calls so that filing's cached order stays true.
  class Children {
   public:
    using List = std::vector<Node>;
    size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    const Node& operator[](size_t i) const { return nodes_[i]; }
    const Node& at(size_t i) const { return nodes_.at(i); }
    List::const_iterator begin() const { return nodes_.begin(); }
    List::const_iterator end() const { return nodes_.end(); }
    const List& nodes() const { return nodes_; }

    void insert(size_t index, Node node);
    void push_back(Node node) { insert(nodes_.size(), std::move(node)); }
    void erase(size_t index);
    void clear();

   private:
    friend class MorvathAppTreeNode;
    List nodes_;
    // Where filing may search by halves: [0, specials) are special nodes,
    // [specials, sortedEnd) nodes without children lists in case-blind
    // order. Good while hintEpoch equals the process's structure epoch.
    size_t specials_ = 0, sortedEnd_ = 0;
    uint64_t hintEpoch_ = 0;
  };

  MorvathAppTreeNode() = default;
  explicit MorvathAppTreeNode(Text name, std::shared_ptr<MorvathAppResource> resource = nullptr)
      : myAppResource(std::move(resource)), myName_(std::move(name)) {}
  // A leaf for a resource, named with its display name.
  static Node leaf(std::shared_ptr<MorvathAppResource> resource);
  // Shallow: the copy shares the resource and the children list.
  Node copy() const { return std::make_shared<MorvathAppTreeNode>(*this); }

  std::shared_ptr<MorvathAppResource> myAppResource;
  const Text& myName() const { return myName_; }
  void setMyName(Text name);
  // Null until the first child is inserted.
  const std::shared_ptr<Children>& myChildren() const { return myChildren_; }
  void setMyChildren(std::shared_ptr<Children> children);
  bool isFolder() const { return !myAppResource; }

  // Files the node under the folder path of its resource; answers NO.
  bool insert(const Node& node);
  // Files the node under "Featured"; answers NO.
  bool insertFeaturedApp(const Node& node);
  // One level of a path: updates current; YES while filing may go on.
  bool insertElementIntoTree(Node& current, const Node& newElement, const Text& pathLevel, bool endOfPath);
  // Places the node for this level (the filed node at the last level, a new
  // folder before it) into children in order; answers it.
  Node makeNodeToInsert(bool lastLevel, const std::string& pathLevel, const Node& newElement, Children& children);

  std::string archiveClassName() const override { return kArchiveClassName; }
  void encode(platform::KeyedArchiver& archiver) const override;
  static std::shared_ptr<MorvathAppTreeNode> initWithCoder(platform::KeyedUnarchiver& coder);
  // Both record classes, for trees inside stores and on their own.
  static void registerArchiveClasses();
  static std::vector<uint8_t> archiveTree(const Node& root);
  // The tree of an archive; none with a clear error when the bytes are no
  // keyed archive or its root is not a tree node.
  static Node unarchiveTree(const std::vector<uint8_t>& bytes, base::Error* error = nullptr);

 private:
  // Both collation keys of the localised doc-finder name.
  struct DocKeys {
    std::string text, blind, cased;
  };
  static const DocKeys& docFinderKeys();
  void filePath(const Node& node, const std::string& path);
  bool fileLevel(Node& current, const Node& newElement, const std::string& level, bool endOfPath,
                 const DocKeys& doc);
  Node place(bool lastLevel, const std::string& pathLevel, const Node& newElement, Children& children,
             const DocKeys& doc);
  // Collation keys of myName (empty text when none), made on first use.
  const std::string& blindKey() const;
  const std::string& casedKey() const;
  bool isSpecial(const DocKeys& doc) const;

  Text myName_;
  std::shared_ptr<Children> myChildren_;
  mutable std::optional<std::string> blindKey_, casedKey_;
};

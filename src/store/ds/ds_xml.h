#pragma once
// The store-services documents as libxml2 trees, and XPath over them with
// namespace prefixes bound. Documents are read without network access and
// without entity expansion; a document that declares a document type is
// refused (the replies never carry one, and its entities could expand).

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dsxml {

// Prefix -> namespace URI.
using Namespaces = std::map<std::string, std::string>;

class Document {
 public:
  // None for bytes that are no well-formed XML document, or that carry a
  // document type; why says which.
  static std::optional<Document> parse(std::span<const uint8_t> bytes, std::string* why = nullptr);
  xmlDoc* get() const { return doc_.get(); }
  xmlNode* root() const { return doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr; }

 private:
  struct Free {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
  };
  std::unique_ptr<xmlDoc, Free> doc_;
};

// XPath over one document. With namespaces the prefixes are bound once;
// without, "_def_ns" is bound at each query to the namespace of the node
// the query starts from (the root element for the document node). Compiled
// paths are kept for the evaluator's life. One thread at a time.
class XPath {
 public:
  XPath(xmlDoc* doc, const Namespaces* namespaces);
  ~XPath();
  XPath(const XPath&) = delete;
  XPath& operator=(const XPath&) = delete;

  // The nodes the path selects from `from`, in document order; empty when
  // none or when the path does not compile.
  std::vector<xmlNode*> nodes(xmlNode* from, const std::string& path);
  // The string value of the first selected node; none when nothing is selected.
  std::optional<std::string> stringValue(xmlNode* from, const std::string& path);
  // The string values of all selected nodes; none (not empty) when nothing is.
  std::optional<std::vector<std::string>> stringValues(xmlNode* from, const std::string& path);

 private:
  struct Result;
  xmlXPathObject* evaluate(xmlNode* from, const std::string& path);

  xmlXPathContext* ctx_ = nullptr;
  bool fixedNamespaces_ = false;
  std::map<std::string, xmlXPathCompExpr*> compiled_;
};

// The string value of a node: all text inside it, white space included.
std::string stringValue(const xmlNode* node);
// The local name of an element node, or empty.
std::string localName(const xmlNode* node);
// The first child element of that local name; none when there is none.
xmlNode* elementWithName(const std::string& name, const xmlNode* parent);
std::optional<std::string> elementContentWithName(const std::string& name, const xmlNode* parent);
// An attribute's value, or none.
std::optional<std::string> attribute(const xmlNode* node, const char* name);

}  // namespace dsxml

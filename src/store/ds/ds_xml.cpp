#include "store/ds/ds_xml.h"

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "store/ds/ds_namespaces.h"

namespace dsxml {

namespace {

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
std::string S(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

}  // namespace

std::optional<Document> Document::parse(std::span<const uint8_t> bytes, std::string* why) {
  initOnce();
  auto fail = [&](const char* reason) -> std::optional<Document> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (bytes.empty()) return fail("empty reply");
  if (bytes.size() > size_t(INT_MAX)) return fail("reply too large");
  // No network, no entity substitution, no DTD loading; errors stay quiet.
  xmlDoc* d = xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
  Document doc;
  doc.doc_.reset(d);
  if (!d) return fail("not well-formed XML");
  if (d->intSubset || d->extSubset) return fail("document type declared");
  if (!doc.root()) return fail("no root element");
  return doc;
}

XPath::XPath(xmlDoc* doc, const Namespaces* namespaces) {
  initOnce();
  ctx_ = xmlXPathNewContext(doc);
  if (ctx_ && namespaces) {
    fixedNamespaces_ = true;
    for (auto& [prefix, uri] : *namespaces) xmlXPathRegisterNs(ctx_, X(prefix.c_str()), X(uri.c_str()));
  }
}

XPath::~XPath() {
  for (auto& [path, comp] : compiled_)
    if (comp) xmlXPathFreeCompExpr(comp);
  if (ctx_) xmlXPathFreeContext(ctx_);
}

xmlXPathObject* XPath::evaluate(xmlNode* from, const std::string& path) {
  if (!ctx_ || !from) return nullptr;
  if (!fixedNamespaces_) {
    xmlNode* start = from->type == XML_DOCUMENT_NODE ? xmlDocGetRootElement(reinterpret_cast<xmlDoc*>(from)) : from;
    xmlXPathRegisterNs(ctx_, X(dsns::kDefaultPrefix), nullptr);
    if (start && start->ns && start->ns->href) xmlXPathRegisterNs(ctx_, X(dsns::kDefaultPrefix), start->ns->href);
  }
  auto it = compiled_.find(path);
  if (it == compiled_.end()) it = compiled_.emplace(path, xmlXPathCompile(X(path.c_str()))).first;
  if (!it->second) return nullptr;
  ctx_->node = from;
  return xmlXPathCompiledEval(it->second, ctx_);
}

std::vector<xmlNode*> XPath::nodes(xmlNode* from, const std::string& path) {
  std::vector<xmlNode*> out;
  xmlXPathObject* r = evaluate(from, path);
  if (!r) return out;
  if (r->type == XPATH_NODESET && r->nodesetval)
    for (int i = 0; i < r->nodesetval->nodeNr; ++i) out.push_back(r->nodesetval->nodeTab[i]);
  xmlXPathFreeObject(r);
  return out;
}

std::optional<std::string> XPath::stringValue(xmlNode* from, const std::string& path) {
  xmlXPathObject* r = evaluate(from, path);
  if (!r) return std::nullopt;
  std::optional<std::string> out;
  if (r->type == XPATH_NODESET && r->nodesetval && r->nodesetval->nodeNr > 0)
    out = dsxml::stringValue(r->nodesetval->nodeTab[0]);
  xmlXPathFreeObject(r);
  return out;
}

std::optional<std::vector<std::string>> XPath::stringValues(xmlNode* from, const std::string& path) {
  xmlXPathObject* r = evaluate(from, path);
  if (!r) return std::nullopt;
  std::optional<std::vector<std::string>> out;
  if (r->type == XPATH_NODESET && r->nodesetval && r->nodesetval->nodeNr > 0) {
    out.emplace();
    for (int i = 0; i < r->nodesetval->nodeNr; ++i) out->push_back(dsxml::stringValue(r->nodesetval->nodeTab[i]));
  }
  xmlXPathFreeObject(r);
  return out;
}

std::string stringValue(const xmlNode* node) {
  if (!node) return {};
  xmlChar* c = xmlNodeGetContent(node);
  std::string out = S(c);
  xmlFree(c);
  return out;
}

std::string localName(const xmlNode* node) {
  return node && node->type == XML_ELEMENT_NODE ? S(node->name) : std::string();
}

xmlNode* elementWithName(const std::string& name, const xmlNode* parent) {
  if (!parent) return nullptr;
  for (xmlNode* c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && c->name && name == reinterpret_cast<const char*>(c->name)) return c;
  return nullptr;
}

std::optional<std::string> elementContentWithName(const std::string& name, const xmlNode* parent) {
  xmlNode* e = elementWithName(name, parent);
  if (!e) return std::nullopt;
  return stringValue(e);
}

std::optional<std::string> attribute(const xmlNode* node, const char* name) {
  if (!node || node->type != XML_ELEMENT_NODE) return std::nullopt;
  xmlChar* v = xmlGetProp(node, X(name));
  if (!v) return std::nullopt;
  std::string out = S(v);
  xmlFree(v);
  return out;
}

}  // namespace dsxml

#pragma once
// libxml2 for the token protocol's documents: parsing with the reader's
// error handed back (nothing printed), serialising with the document dump,
// and the small element walks the readers share.

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace token_xml {

inline constexpr const char* kErrorDomain = "XMLParserErrorDomain";

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// The document, or none with the reader's error (domain kErrorDomain, the
// library's code and message) when the data is not well-formed XML.
Doc parse(const std::vector<uint8_t>& data, std::optional<base::Error>* error);
Doc parse(const std::string& text, std::optional<base::Error>* error);

// A new version 1.0 document whose root carries ns as its default namespace.
Doc newDocument(const char* rootName, const char* ns, xmlNode** root);
// Appends <name>text</name>; the text is escaped by the library and
// characters XML cannot hold are left out.
void addTextChild(xmlNode* parent, const char* name, const std::string& text);
// The library's document dump: the XML declaration, then the element.
std::vector<uint8_t> dump(xmlDoc* doc);

bool isElement(const xmlNode* n, const char* name);
// The first direct child element of that name (no namespace test).
xmlNode* firstChild(const xmlNode* parent, const char* name);
// Every direct child element of that name, in document order.
std::vector<xmlNode*> children(const xmlNode* parent, const char* name);
// The whole text content of a node.
std::string content(const xmlNode* n);
// The URI of the element's first namespace declaration, none without one.
std::optional<std::string> firstDeclaredNamespace(const xmlNode* n);

}  // namespace token_xml

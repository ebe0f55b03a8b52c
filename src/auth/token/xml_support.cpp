#include "auth/token/xml_support.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>

namespace token_xml {

namespace {

// Errors stay in the parser context: nothing goes to stderr.
void quiet(void*, xmlErrorPtr) {}

// XML 1.0's Char production over UTF-8; other bytes and characters are dropped.
std::string xmlChars(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      ++i;
      continue;
    }
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b >> 6) != 2) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && cp < kMin[len]) ok = false;  // overlong
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!ok) {
      ++i;
      continue;
    }
    if (allowed) out.append(s, i, len);
    i += len;
  }
  return out;
}

}  // namespace

Doc parse(const std::vector<uint8_t>& data, std::optional<base::Error>* error) {
  return parse(std::string(data.begin(), data.end()), error);
}

Doc parse(const std::string& text, std::optional<base::Error>* error) {
  if (error) error->reset();
  auto fail = [&](int code, const std::string& message) {
    if (error) *error = base::Error(kErrorDomain, code, message);
    return Doc();
  };
  if (text.size() > size_t(INT_MAX)) return fail(XML_ERR_NO_MEMORY, "document too large");
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return fail(XML_ERR_NO_MEMORY, "no parser");
  if (ctxt->sax) {
    ctxt->sax->serror = quiet;
    ctxt->sax->error = nullptr;
    ctxt->sax->warning = nullptr;
  }
  xmlDoc* doc = xmlCtxtReadMemory(ctxt, text.data(), int(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  bool wellFormed = ctxt->wellFormed && doc;
  int code = ctxt->lastError.code ? ctxt->lastError.code : XML_ERR_DOCUMENT_EMPTY;
  std::string message = ctxt->lastError.message ? ctxt->lastError.message : "not an XML document";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  xmlFreeParserCtxt(ctxt);
  if (!wellFormed) {
    if (doc) xmlFreeDoc(doc);
    return fail(code, message);
  }
  return Doc(doc);
}

Doc newDocument(const char* rootName, const char* ns, xmlNode** root) {
  Doc doc(xmlNewDoc(BAD_CAST "1.0"));
  xmlNode* r = xmlNewNode(nullptr, BAD_CAST rootName);
  xmlDocSetRootElement(doc.get(), r);
  xmlSetNs(r, xmlNewNs(r, BAD_CAST ns, nullptr));
  *root = r;
  return doc;
}

void addTextChild(xmlNode* parent, const char* name, const std::string& text) {
  xmlNewTextChild(parent, nullptr, BAD_CAST name, BAD_CAST xmlChars(text).c_str());
}

std::vector<uint8_t> dump(xmlDoc* doc) {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &mem, &size);
  std::vector<uint8_t> out(mem, mem + (mem && size > 0 ? size : 0));
  xmlFree(mem);
  return out;
}

bool isElement(const xmlNode* n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && n->name && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

xmlNode* firstChild(const xmlNode* parent, const char* name) {
  if (!parent) return nullptr;
  for (xmlNode* n = parent->children; n; n = n->next)
    if (isElement(n, name)) return n;
  return nullptr;
}

std::vector<xmlNode*> children(const xmlNode* parent, const char* name) {
  std::vector<xmlNode*> out;
  if (!parent) return out;
  for (xmlNode* n = parent->children; n; n = n->next)
    if (isElement(n, name)) out.push_back(n);
  return out;
}

std::string content(const xmlNode* n) {
  if (!n) return {};
  xmlChar* c = xmlNodeGetContent(n);
  std::string out = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return out;
}

std::optional<std::string> firstDeclaredNamespace(const xmlNode* n) {
  if (!n || !n->nsDef || !n->nsDef->href) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(n->nsDef->href));
}

}  // namespace token_xml

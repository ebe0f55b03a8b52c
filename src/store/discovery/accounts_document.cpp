#include "store/discovery/accounts_document.h"

#include <libxml/tree.h>

#include <set>
#include <span>

#include "auth/token/xml_support.h"
#include "base/ascii.h"
#include "base/gcc_false_positive.h"
#include "store/discovery/service_record_manager.h"
#include "store/ds/ds_xml.h"

namespace {

bool hrefIs(const xmlNs* ns, const char* uri) {
  return ns && ns->href && std::string(reinterpret_cast<const char*>(ns->href)) == uri;
}

// Moves every element and attribute of the subtree that sits in `from` into
// `to`, and drops the subtree's own declarations of `from`, so the record
// reads the same under the new root's default namespace.
void declaredPrefixes(const xmlNode* node, std::set<std::string>& into) {
  for (const xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    for (const xmlNs* ns = n->nsDef; ns; ns = ns->next)
      if (ns->prefix) into.insert(reinterpret_cast<const char*>(ns->prefix));
    declaredPrefixes(n->children, into);
  }
}

void moveNamespace(xmlNode* node, const char* from, xmlNs* to, std::set<std::string>& used) {
  for (xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (hrefIs(n->ns, from)) xmlSetNs(n, to);
    for (xmlAttr* a = n->properties; a;) {
      xmlAttr* next = a->next;
      if (hrefIs(a->ns, from)) {
        // Out of its namespace it may read as a plain attribute of the same
        // name, which would make the record no XML: the one a reader finds
        // first stays, as it reads in the accounts document.
        xmlAttr* plain = n->properties;
        while (plain && (plain == a || plain->ns || !xmlStrEqual(plain->name, a->name))) plain = plain->next;
        bool plainFirst = false;
        for (xmlAttr* b = n->properties; plain && b != a; b = b->next) plainFirst = plainFirst || b == plain;
        if (plainFirst) {
          xmlRemoveProp(a);
        } else {
          if (plain) {
            if (next == plain) next = plain->next;
            xmlRemoveProp(plain);
          }
          a->ns = nullptr;
        }
      }
      a = next;
    }
    moveNamespace(n->children, from, to, used);
    xmlNs** link = &n->nsDef;
    while (*link) {
      xmlNs* ns = *link;
      if (hrefIs(ns, from)) {
        *link = ns->next;
        ns->next = nullptr;
        xmlFreeNs(ns);
        continue;
      }
      // Another namespace declared as the default would hide the new
      // root's: it gets a prefix of its own, which its users then show.
      if (!ns->prefix) {
        for (int i = 0;; ++i) {
          std::string prefix = "ns" + std::to_string(i);
          if (!used.count(prefix)) {
            used.insert(prefix);
            ns->prefix = xmlStrdup(BAD_CAST prefix.c_str());
            break;
          }
        }
      }
      link = &ns->next;
    }
  }
}

std::string wrapRecord(xmlNode* service, const char* recordNamespace) {
  xmlNode* root = nullptr;
  token_xml::Doc doc = token_xml::newDocument("Services", kServiceRecordNamespace, &root);
  if (!doc || !root) return {};
  xmlNewProp(root, BAD_CAST "version", BAD_CAST "1.0");
  xmlNode* copy = xmlDocCopyNode(service, doc.get(), 1);
  if (!copy) return {};
  xmlAddChild(root, copy);
  // Only this record is moved, not its siblings.
  xmlNode* next = copy->next;
  copy->next = nullptr;
  std::set<std::string> used;
  declaredPrefixes(copy, used);
  moveNamespace(copy, recordNamespace, root->ns, used);
  copy->next = next;
  auto bytes = token_xml::dump(doc.get());
  return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> filledOrNone(std::optional<std::string> s) {
  if (s && s->empty()) s.reset();
  return s;
}

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
AccountServiceURLs urlsOf(dsxml::XPath& xpath, xmlNode* node) {
  auto property = [&](const char* name) {
    return filledOrNone(xpath.stringValue(
        node, std::string("_def_ns:metadata/_def_ns:properties/_def_ns:property[@name=\"") + name + "\"]/@value"));
  };
  AccountServiceURLs u;
  u.deviceRegistration = property("DeviceRegistrationServiceV1");
  u.keyManagement = property("KeyManagementServiceV1");
  u.policyService = property("PolicyServiceV1");
  u.staTicketService = property("STATicketServiceV1");
  return u;
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

}  // namespace

std::optional<AccountsDocument> readAccountsDocument(const std::string& text, std::string* why) {
  auto doc = dsxml::Document::parse(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), why);
  if (!doc) return std::nullopt;
  dsxml::Namespaces full{{"_def_ns", kAccountsNamespace}, {"sr", kServiceRecordNamespace}};
  dsxml::Namespaces lite{{"_def_ns", kAccountsNamespace}, {"sr", kAccountsNamespace}};
  dsxml::XPath fullPath(doc->get(), &full), litePath(doc->get(), &lite);
  dsxml::XPath* xpath = &fullPath;

  AccountsDocument out;
  for (xmlNode* account : xpath->nodes(reinterpret_cast<xmlNode*>(doc->get()), "//_def_ns:accounts/_def_ns:account")) {
    AccountsAccount a;
    a.published = base::equalsIgnoringCase(xpath->stringValue(account, "_def_ns:published").value_or(""), "true");
    auto details = xpath->nodes(account, "_def_ns:details");
    a.hasDetails = !details.empty();
    if (a.hasDetails) {
      a.urls = urlsOf(*xpath, details.front());
      for (xmlNode* annotated : xpath->nodes(details.front(), "_def_ns:annotatedServices/_def_ns:annotatedService")) {
        auto services = xpath->nodes(annotated, "sr:Service");
        if (services.empty()) {
          services = xpath->nodes(annotated, "_def_ns:Service");
          // The lite form: the records sit in the accounts namespace.
          if (!services.empty() && !out.lite) {
            out.lite = true;
            xpath = &litePath;
          }
        }
        AccountsAnnotatedService s;
        if (!services.empty()) {
          s.urls = urlsOf(*xpath, annotated);
          auto fallback = [](std::optional<std::string>& own, const std::optional<std::string>& account) {
            if (!own) own = account;
          };
          fallback(s.urls.deviceRegistration, a.urls.deviceRegistration);
          fallback(s.urls.keyManagement, a.urls.keyManagement);
          fallback(s.urls.policyService, a.urls.policyService);
          fallback(s.urls.staTicketService, a.urls.staTicketService);
        }
        for (xmlNode* service : services) {
          AccountsServiceRecord r;
          r.isStore = base::equalsIgnoringCase(dsxml::attribute(service, "type").value_or(""), "store");
          r.name = xpath->stringValue(service, "sr:Name");
          r.srid = xpath->stringValue(service, "sr:SRID");
          r.recordDocument = wrapRecord(service, out.lite ? kAccountsNamespace : kServiceRecordNamespace);
          s.records.push_back(std::move(r));
        }
        a.services.push_back(std::move(s));
      }
    }
    out.accounts.push_back(std::move(a));
  }
  return out;
}

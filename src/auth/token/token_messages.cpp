#include "auth/token/token_messages.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "auth/token/ds_util.h"
#include "auth/token/protocol_constants.h"
#include "auth/token/xml_support.h"

namespace {

std::string text(const TokenText& t) { return t.value_or(""); }

struct XPathContextFree {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectFree {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
using XPathObject = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

XPathObject evaluate(xmlXPathContext* ctx, const std::string& path) {
  return XPathObject(xmlXPathEvalExpression(BAD_CAST path.c_str(), ctx));
}

// Each field from the first direct child of its local name in the namespace
// the root declares first.
struct ReplyReader {
  token_xml::Doc doc;
  const xmlNode* root = nullptr;
  std::optional<std::string> ns;

  ReplyReader(const std::vector<uint8_t>& data, std::optional<base::Error>* error)
      : doc(token_xml::parse(data, error)) {
    if (!doc) return;
    root = xmlDocGetRootElement(doc.get());
    ns = token_xml::firstDeclaredNamespace(root);
  }
  TokenText field(const char* name) const { return DSUtil::elementContentWithLocalName(name, ns, root); }
};

}  // namespace

RequestToken::RequestToken(const TokenText& requestedLifeTime, const TokenText& requestedTokenTemplate,
                           const TokenText& serviceId, const TokenText& serviceUrl)
    : requestedLifeTime(requestedLifeTime),
      requestedTokenTemplate(requestedTokenTemplate),
      serviceId(serviceId),
      serviceUrl(serviceUrl) {}

bool RequestToken::isValid() const {
  return serviceId && !serviceId->empty() && serviceUrl && !serviceUrl->empty() && requestedTokenTemplate;
}

std::vector<uint8_t> RequestToken::asXMLDocument() const {
  xmlNode* root = nullptr;
  auto doc = token_xml::newDocument("requesttoken", token_protocol::kRequestTokenNamespace, &root);
  // All four are written, empty ones too: the service wants the template element present.
  token_xml::addTextChild(root, "for-service", text(serviceId));
  token_xml::addTextChild(root, "for-service-url", text(serviceUrl));
  token_xml::addTextChild(root, "reqtokentemplate", text(requestedTokenTemplate));
  token_xml::addTextChild(root, "requested-lifetime", text(requestedLifeTime));
  return token_xml::dump(doc.get());
}

std::shared_ptr<const RequestTokenChoices> RequestTokenChoices::requestTokenChoiceWithData(
    const std::vector<uint8_t>& data, std::optional<base::Error>* parseError) {
  auto doc = token_xml::parse(data, parseError);
  if (!doc) return nullptr;
  auto out = std::make_shared<RequestTokenChoices>();
  std::unique_ptr<xmlXPathContext, XPathContextFree> ctx(xmlXPathNewContext(doc.get()));
  if (!ctx) return out;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  // The prefix of the root's first declaration, or one of ours bound to its
  // default namespace; a reply without a namespace is read by plain names.
  std::string prefix;
  if (root && root->nsDef && root->nsDef->href) {
    const xmlNs* first = root->nsDef;
    prefix = first->prefix && *first->prefix ? reinterpret_cast<const char*>(first->prefix) : "_def_ns";
    xmlXPathRegisterNs(ctx.get(), BAD_CAST prefix.c_str(), first->href);
  }
  auto step = [&](const char* name) { return (prefix.empty() ? "" : prefix + ":") + name; };
  std::string choices =
      "//" + step("requesttokenchoices") + "/" + step("choices") + "/" + step("choice");
  auto all = evaluate(ctx.get(), choices);
  int count = all && all->nodesetval ? all->nodesetval->nodeNr : 0;
  // Each choice's fields relative to its own node: the same nodes as
  // "(path)[i]/ns:protocol", without walking the document once per choice.
  auto first = [&](xmlNode* choice, const char* name) -> TokenText {
    ctx->node = choice;
    auto r = evaluate(ctx.get(), step(name));
    if (!r || !r->nodesetval || r->nodesetval->nodeNr < 1) return std::nullopt;
    return token_xml::content(r->nodesetval->nodeTab[0]);
  };
  for (int i = 0; i < count; ++i) {
    xmlNode* choice = all->nodesetval->nodeTab[i];
    out->protocolList.emplace_back(first(choice, "protocol"), first(choice, "location"));
  }
  return out;
}

std::shared_ptr<const RequestTokenResponse> RequestTokenResponse::requestTokenResponseWithData(
    const std::vector<uint8_t>& data, std::optional<base::Error>* parseError) {
  ReplyReader r(data, parseError);
  if (!r.doc) return nullptr;
  auto out = std::make_shared<RequestTokenResponse>();
  out->expiry = r.field("expiry");
  out->lifetime = r.field("lifetime");
  out->issued = r.field("issued");
  out->serviceId = r.field("for-service");
  out->tokenTemplate = r.field("token-template");
  if (auto token = r.field("token")) {
    out->token = base::SecretString(*token);
    base::secureWipe(*token);
  }
  out->forServiceUrl = r.field("for-service-url");
  return out;
}

bool RequestTokenResponse::isValid() const {
  return expiry && !expiry->empty() && issued && !issued->empty() && lifetime && !lifetime->empty() && tokenTemplate;
}

std::vector<uint8_t> DestroyToken::asXMLDocument() const {
  xmlNode* root = nullptr;
  auto doc = token_xml::newDocument("destroytoken", token_protocol::kDestroyTokenNamespace, &root);
  token_xml::addTextChild(root, "token", token ? token->reveal() : std::string());
  return token_xml::dump(doc.get());
}

std::shared_ptr<const DestroyTokenResponse> DestroyTokenResponse::destroyTokenResponseWithData(
    const std::vector<uint8_t>& data, std::optional<base::Error>* parseError) {
  ReplyReader r(data, parseError);
  if (!r.doc) return nullptr;
  auto out = std::make_shared<DestroyTokenResponse>();
  out->status = r.field("status");
  return out;
}

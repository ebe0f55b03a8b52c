// Every operation of the gateway page scanner over arbitrary pages and
// names, and the editions' own page readings: the standard edition's page
// kinds and the advanced edition's hidden values, form kinds and targets.
// The first line of the input names the attribute, tag and marker; the rest
// is the page (or the form body).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/gateway/keystal_advanced.h"
#include "store/gateway/keystal_standard.h"
#include "store/gateway/parse_html.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string name = nl == std::string::npos ? std::string("input") : input.substr(0, nl);
  std::string page = nl == std::string::npos ? input : input.substr(nl + 1);
  std::vector<uint8_t> bytes(page.begin(), page.end());
  using P = ParseHTML;

  for (auto& tag : P::tagsWithName(name, page)) {
    if (tag.front() != '<' || tag.back() != '>') std::abort();
    (void)P::valueOfAttribute(std::string("name"), tag);
    (void)P::valueOfAttribute(name, tag);
  }
  (void)P::valueOfAttribute(name, page);
  (void)P::valueOfAttribute(std::string("value"), std::string("input"), page, std::string("name"), name);
  (void)P::valueOfAttributeInTagContainingID(std::string("href"), std::string("a"), page, name);
  (void)P::valueOfAttributeFromHTML(name, page, std::string("form"), std::string("post"));
  (void)P::valueOfAttributeFromHTML(std::string("action"), page, name, name);
  (void)P::valueOfContentForAttribute(std::string("id"), name, std::string("span"), page);
  (void)P::extractHTMLRedirectPathFromHTML(bytes);
  (void)P::extractFormActionFromHTML(bytes);
  for (auto& node : P::allNodesInString(page, name))
    if (node.back() != '>') std::abort();
  (void)P::allNodesWithContentInString(page, name);
  (void)P::allNodesInScanner(page, name, name, name.empty() ? std::string(">") : name);
  std::string escaped = P::percentEscape(page);
  for (char c : escaped)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%'))
      std::abort();
  (void)P::kqUserPassFromBody(page);
  (void)P::kqChangePassFromBody(page, "ae");
  (void)P::kqChangePassFromBody(page, "ee");

  (void)KeystalStandard::isPreAuthPage(page);
  (void)KeystalStandard::determineResponseTypeForHTML(page);
  (void)KeystalStandard::isPinChangedSuccessfullyPage(page);
  Store store("fuzz");
  KeystalAdvanced advanced(store);
  (void)advanced.parseHiddenVariablesFromHtml(page);
  (void)advanced.determineResponseType(page);
  (void)advanced.buildHiddenFormInputString();
  for (auto& form : P::tagsWithName(std::string("form"), page)) {
    std::string target = KeystalAdvanced::getFormPostTarget(form);
    if (!target.empty() && target.front() != '/') std::abort();
  }
  (void)KeystalAdvanced::extractLinkFromHtml(page, name);
  return 0;
}

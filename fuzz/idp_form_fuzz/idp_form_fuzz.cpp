// Identity-provider pages through both form readers: the walk's reader of
// the last auto-posting form, and the SAML request's two page parsers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "documents/qz/qz_saml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::string page(reinterpret_cast<const char*>(data), size);
  (void)qz::isFormPostInHTMLString(page);
  auto form = qz::parsePostFormFromHTMLString(page);
  (void)form;
  qz::QZGetSAMLAuthidRequest post(2);
  (void)post.parseSAMLRequestTokenAndActionURL(page);
  (void)post.parseSAMLAuthTokenInString(page);
  (void)qz::decodeHtmlCharacterReferences(page);
  return 0;
}

#pragma once
// Plain text scanning of the classic gateway's pages and of the form bodies
// its own pages post: tags by their opening text, attributes by their name,
// values by their quotes. Not an HTML parser, and deliberately so: what the
// gateway editions read depends on its quirks (an attribute is found by the
// first occurrence of its name anywhere in the tag, an unquoted value keeps a
// closing ">", a form body is searched only past its first 250 characters).
// No state; every operation is a class operation.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class ParseHTML {
 public:
  using Text = std::optional<std::string>;
  using Values = std::map<std::string, std::string>;

  // One value looked for in a form body: reported under name, found after
  // match, up to the next "&".
  struct FormBodyItem {
    std::string name, match;
    Text value;
  };

  static Text valueOfAttribute(const Text& attribute, const Text& tag);
  static std::vector<std::string> tagsWithName(const Text& tagName, const Text& html);
  static Text valueOfAttribute(const Text& attribute, const Text& tagName, const Text& html,
                               const Text& searchAttribute, const Text& searchValue);
  static Text valueOfAttributeInTagContainingID(const Text& attribute, const Text& tagName, const Text& html,
                                                const Text& marker);
  // The quoted value of the attribute in the first tag of the name holding marker.
  static Text valueOfAttributeFromHTML(const Text& attribute, const Text& html, const Text& tagName,
                                       const Text& marker);
  // The text between <tag attribute="value"> and </tag>, trimmed; empty when absent.
  static std::string valueOfContentForAttribute(const Text& attribute, const Text& value, const Text& tagName,
                                                const Text& html);
  // Pages arrive as body bytes, read as UTF-8 (other bytes: nothing).
  static Text extractHTMLRedirectPathFromHTML(const std::vector<uint8_t>& page);
  static Text extractFormActionFromHTML(const std::vector<uint8_t>& page);
  static std::vector<std::string> allNodesInString(const Text& html, const Text& tagName);
  static std::vector<std::string> allNodesWithContentInString(const Text& html, const Text& tagName);
  static std::vector<std::string> allNodesInScanner(const Text& html, const Text& tagName, const std::string& start,
                                                    const std::string& stop);
  // The UTF-8 bytes with all but ASCII letters, digits and "-._~" as "%XX".
  static std::string percentEscape(const Text& text);

  static Values kqSearchBodyTest(const Text& body, std::vector<FormBodyItem>& items);
  // "user", "pass", "domain" / "pass1", "type" ("ae", "se", "ee"), and
  // "domain" / "userOnly" from a user value "DOMAIN%5Cuser"; values as they
  // stand in the body, still escaped.
  static Values kqUserPassFromBody(const Text& body);
  // "newPass" (and "verPass" for "ae"); nothing for another type, or for an
  // "ee" body that is not exactly "response=" and the value.
  static std::optional<Values> kqChangePassFromBody(const Text& body, const std::string& type);
};

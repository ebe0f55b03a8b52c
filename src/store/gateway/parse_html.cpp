#include "store/gateway/parse_html.h"

#include <string_view>

#include "base/ascii.h"
#include "base/percent.h"
#include "base/utf.h"

namespace {

using Text = ParseHTML::Text;

constexpr size_t npos = std::string::npos;

// Position of what in text at or after from, ASCII letter case ignored.
size_t findIgnoringCase(std::string_view text, std::string_view what, size_t from = 0) {
  if (what.empty()) return from <= text.size() ? from : npos;
  if (from > text.size() || text.size() - from < what.size()) return npos;
  for (size_t i = from; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < what.size() && base::toLowerAscii(text[i + k]) == base::toLowerAscii(what[k])) ++k;
    if (k == what.size()) return i;
  }
  return npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

std::string decodeUtf8(const std::vector<uint8_t>& page, bool& ok) {
  std::string text(page.begin(), page.end());
  ok = base::isValidUtf8(text);
  return text;
}

// Byte offset after the first n UTF-16 units of a UTF-8 text (the text's
// length in bytes when it is shorter).
size_t offsetAfterUnits(std::string_view s, size_t n) {
  size_t i = 0, units = 0;
  while (i < s.size() && units < n) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return i < s.size() ? i : s.size();
}

size_t unitCount(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

}  // namespace

Text ParseHTML::valueOfAttribute(const Text& attribute, const Text& tag) {
  if (!attribute || !tag || attribute->empty()) return std::nullopt;
  std::string_view t = *tag;
  size_t at = findIgnoringCase(t, *attribute);
  if (at == npos) return std::nullopt;
  size_t eq = t.find('=', at);
  if (eq == npos) return std::nullopt;
  size_t end = eq;
  while (end < t.size() && (t[end] == '=' || t[end] == '"' || t[end] == '\'')) ++end;
  std::string_view run = t.substr(eq, end - eq);
  if (run.size() > 2 && (run.substr(1) == "''" || run.substr(1) == "\"\"")) return std::string();
  size_t from = skipSpace(t, end);
  size_t stop = from;
  if (run.size() < 2) {
    while (stop < t.size() && t[stop] != ' ') ++stop;
  } else {
    while (stop < t.size() && t[stop] != '"' && t[stop] != '\'') ++stop;
  }
  if (stop == from) return std::nullopt;
  return std::string(t.substr(from, stop - from));
}

std::vector<std::string> ParseHTML::tagsWithName(const Text& tagName, const Text& html) {
  std::vector<std::string> out;
  if (!tagName || !html) return out;
  std::string_view h = *html;
  std::string open = "<" + *tagName;
  size_t pos = 0;
  while (true) {
    size_t start = findIgnoringCase(h, open, pos);
    if (start == npos) break;
    size_t close = h.find('>', start + open.size());
    if (close == npos) break;
    out.emplace_back(h.substr(start, close + 1 - start));
    pos = close + 1;
  }
  return out;
}

Text ParseHTML::valueOfAttribute(const Text& attribute, const Text& tagName, const Text& html,
                                 const Text& searchAttribute, const Text& searchValue) {
  if (!searchValue) return std::nullopt;
  for (auto& tag : tagsWithName(tagName, html)) {
    auto v = valueOfAttribute(searchAttribute, tag);
    if (!v || !base::equalsIgnoringCase(*v, *searchValue)) continue;
    if (auto wanted = valueOfAttribute(attribute, tag)) return wanted;
  }
  return std::nullopt;
}

Text ParseHTML::valueOfAttributeInTagContainingID(const Text& attribute, const Text& tagName, const Text& html,
                                                  const Text& marker) {
  if (!marker) return std::nullopt;
  for (auto& tag : tagsWithName(tagName, html))
    if (findIgnoringCase(tag, *marker) != npos) return valueOfAttribute(attribute, tag);
  return std::nullopt;
}

Text ParseHTML::valueOfAttributeFromHTML(const Text& attribute, const Text& html, const Text& tagName,
                                         const Text& marker) {
  if (!attribute || !html || !tagName || !marker) return std::nullopt;
  std::string_view h = *html;
  std::string open = "<" + *tagName;
  size_t pos = 0;
  while (true) {
    size_t start = findIgnoringCase(h, open, pos);
    if (start == npos) return std::nullopt;
    size_t close = h.find('>', start + open.size());
    if (close == npos) return std::nullopt;
    std::string_view tag = h.substr(start, close + 1 - start);
    pos = close + 1;
    if (findIgnoringCase(tag, *marker) == npos) continue;
    size_t at = findIgnoringCase(tag, *attribute);
    if (at == npos) return std::nullopt;
    // Past the "=" and the opening quote.
    size_t from = at + attribute->size() + 2;
    if (from > tag.size()) return std::nullopt;
    size_t stop = tag.find_first_of("\"'", from);
    if (stop == npos) return std::nullopt;
    return std::string(tag.substr(from, stop - from));
  }
}

std::string ParseHTML::valueOfContentForAttribute(const Text& attribute, const Text& value, const Text& tagName,
                                                  const Text& html) {
  if (!attribute || !value || !tagName || !html) return {};
  std::string open = "<" + *tagName + " " + *attribute + "=\"" + *value + "\">";
  std::string close = "</" + *tagName + ">";
  size_t start = findIgnoringCase(*html, open);
  if (start == npos) return {};
  start += open.size();
  size_t end = findIgnoringCase(*html, close, start);
  if (end == npos) return {};
  std::string_view inner = std::string_view(*html).substr(start, end - start);
  size_t a = 0, b = inner.size();
  while (a < b && isSpace(inner[a])) ++a;
  while (b > a && isSpace(inner[b - 1])) --b;
  return std::string(inner.substr(a, b - a));
}

Text ParseHTML::extractHTMLRedirectPathFromHTML(const std::vector<uint8_t>& page) {
  bool ok = false;
  std::string html = decodeUtf8(page, ok);
  if (!ok) return std::nullopt;
  auto content = valueOfAttribute(std::string("CONTENT"), std::string("META"), html, std::string("HTTP-EQUIV"),
                                  std::string("REFRESH"));
  if (!content) return std::nullopt;
  size_t at = findIgnoringCase(*content, "URL=");
  if (at == npos) return std::nullopt;
  std::string path = content->substr(at + 4);
  std::string out;
  for (size_t i = 0; i < path.size();) {
    if (path.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 5;
    } else {
      out += path[i++];
    }
  }
  return out;
}

Text ParseHTML::extractFormActionFromHTML(const std::vector<uint8_t>& page) {
  bool ok = false;
  std::string html = decodeUtf8(page, ok);
  if (!ok) return std::nullopt;
  return valueOfAttributeFromHTML(std::string("ACTION"), html, std::string("FORM"), std::string("POST"));
}

std::vector<std::string> ParseHTML::allNodesInScanner(const Text& html, const Text&, const std::string& start,
                                                      const std::string& stop) {
  std::vector<std::string> out;
  if (!html || start.empty() || stop.empty()) return out;
  std::string_view h = *html;
  size_t pos = 0;
  while (pos < h.size()) {
    size_t from = findIgnoringCase(h, start, pos);
    if (from == npos) break;
    size_t to = findIgnoringCase(h, stop, from);
    if (to == npos) break;
    out.emplace_back(h.substr(from, to + stop.size() - from));
    pos = to + stop.size();
  }
  return out;
}

std::vector<std::string> ParseHTML::allNodesInString(const Text& html, const Text& tagName) {
  if (!tagName) return {};
  return allNodesInScanner(html, tagName, "<" + *tagName, ">");
}

std::vector<std::string> ParseHTML::allNodesWithContentInString(const Text& html, const Text& tagName) {
  if (!tagName) return {};
  return allNodesInScanner(html, tagName, "<" + *tagName, "/" + *tagName + ">");
}

std::string ParseHTML::percentEscape(const Text& text) {
  if (!text || text->empty()) return {};
  return base::percentEscape(*text, "-._~");
}

ParseHTML::Values ParseHTML::kqSearchBodyTest(const Text& body, std::vector<FormBodyItem>& items) {
  Values out;
  if (!body) return out;
  std::string b = *body;
  if (unitCount(b) > 250) b = b.substr(offsetAfterUnits(b, 250));
  b += "&";
  for (auto& item : items) {
    if (item.match.empty()) continue;
    size_t at = findIgnoringCase(b, item.match);
    if (at == npos) continue;
    size_t from = at + item.match.size();
    size_t end = b.find('&', from);
    std::string value = b.substr(from, end - from);
    if (value.empty()) continue;
    item.value = value;
    out[item.name] = value;
  }
  return out;
}

ParseHTML::Values ParseHTML::kqUserPassFromBody(const Text& body) {
  using Items = std::vector<FormBodyItem>;
  struct Edition {
    const char* type;
    Items items;
  } editions[] = {
      {"ae",
       {{"user", "&ctl07%24PRIMARY_USERNAME=", {}},
        {"pass", "&ctl07%24PRIMARY_PASSWORD=", {}},
        {"domain", "&ctl07%24PRIMARY_DOMAIN=", {}}}},
      {"se", {{"user", "&username=", {}}, {"pass", "&password=", {}}}},
      {"ee", {{"user", "login=", {}}, {"pass", "&passwd=", {}}, {"pass1", "&passwd1=", {}}}},
  };
  Values out;
  for (auto& e : editions) {
    out = kqSearchBodyTest(body, e.items);
    if (!out.empty()) {
      out["type"] = e.type;
      break;
    }
  }
  if (out.empty()) return out;
  auto user = out.find("user");
  if (user != out.end()) {
    const std::string& u = user->second;
    size_t first = u.find("%5C");
    if (first != npos && u.find("%5C", first + 3) == npos) {
      out["domain"] = u.substr(0, first);
      out["userOnly"] = u.substr(first + 3);
    }
  }
  return out;
}

std::optional<ParseHTML::Values> ParseHTML::kqChangePassFromBody(const Text& body, const std::string& type) {
  if (type == "ae") {
    std::vector<FormBodyItem> items{{"newPass", "&ctl07%24inputNewPassword=", {}},
                                    {"verPass", "&ctl07%24inputConfirmNewPassword=", {}}};
    return kqSearchBodyTest(body, items);
  }
  if (type == "ee") {
    static const std::string kMatch = "response=";
    std::vector<FormBodyItem> items{{"newPass", kMatch, {}}};
    auto found = kqSearchBodyTest(body, items);
    auto it = found.find("newPass");
    if (it == found.end() || !body || body->size() != kMatch.size() + it->second.size()) return std::nullopt;
    return found;
  }
  return std::nullopt;
}

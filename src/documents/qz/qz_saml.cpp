/*
 * Reads the HTML pages of a SAML logon with regular expressions and builds the request sent to the
 * SAML page of the service. The free functions pull the action, fields and tokens out of a page's
 * form; QZGetSAMLAuthidRequest has its own, narrower page readers. Its samlType decides which
 * fields isValidRequest() demands and which of those readers answer at all. The patterns are
 * function-local statics, compiled on first use and then shared by later calls.
 */
#include "documents/qz/qz_saml.h"

// Must stand before the include: pcre2.h uses it to map the generic names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_logon_requests.h"
#include "documents/qz/qz_utils.h"
#include "platform/url_loading.h"

namespace qz {

namespace {

// A case-insensitive PCRE2 pattern (no per-character recursion on long
// pages). Matching is bounded by a match limit so hostile pages cannot
// stall the walk.
class Pattern {
 public:
  explicit Pattern(const char* pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    // If compilation fails code_ stays null, and all() then reports no matches instead of failing.
    // Without a UTF option the pattern works on bytes, so a page in a broken encoding can still be
    // searched.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_CASELESS,
                          &err, &offset, nullptr);
    match_ = pcre2_match_context_create(nullptr);
    // Exceeding either limit makes pcre2_match() return a negative code, which all() treats like
    // the end of the matches.
    pcre2_set_match_limit(match_, 50000000);
    pcre2_set_heap_limit(match_, 65536);  // KiB
  }
  ~Pattern() {
    pcre2_match_context_free(match_);
    pcre2_code_free(code_);
  }
  struct Match {
    size_t begin = 0, end = 0;
    std::vector<std::pair<size_t, size_t>> groups;
  };
  // Every non-overlapping match, in order.
  std::vector<Match> all(const std::string& text) const {
    std::vector<Match> out;
    if (!code_) return out;
    // Match data is created for each call because matching writes to it; the shared static Pattern
    // itself is not changed by a search.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
    size_t at = 0;
    // The bound includes text.size() so that a pattern able to match nothing can still match at
    // the very end.
    while (at <= text.size()) {
      int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at, 0, md.get(), match_);
      // No match and an error both end the loop, and matches found before that are kept. Zero
      // cannot mean a match here, as the match data is sized from the pattern.
      if (rc <= 0) break;
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      Match m;
      m.begin = ov[0];
      m.end = ov[1];
      // rc is one more than the highest group that took part, so trailing unused groups are absent
      // from the list.
      for (int i = 1; i < rc; ++i) m.groups.emplace_back(ov[2 * i], ov[2 * i + 1]);
      out.push_back(m);
      // An empty match must push the position on by one, or the same spot would match forever: a
      // match at 3 to 3 continues at 4, one at 3 to 7 continues at 7.
      at = m.end > m.begin ? m.end : m.end + 1;
    }
    return out;
  }
  // Returns the text of the whole match, not of a group, which is why callers narrow an attribute
  // down with a second pattern.
  std::optional<std::string> last(const std::string& text) const {
    auto m = all(text);
    if (m.empty()) return std::nullopt;
    return text.substr(m.back().begin, m.back().end - m.back().begin);
  }
  std::optional<std::string> first(const std::string& text) const {
    auto m = all(text);
    if (m.empty()) return std::nullopt;
    return text.substr(m.front().begin, m.front().end - m.front().begin);
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_context* match_ = nullptr;
};

std::string withoutQuotes(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '"') out += c;
  return out;
}

// Writes one code point as one to four bytes: U+00E9 gives 0xC0|3 and 0x80|0x29, that is C3 A9.
// The caller must have ruled out surrogates and values above 0x10FFFF, as nothing is checked here.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Decodes in a single pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<". Anything that is not a known reference is kept as it stands; names are matched with
// exact case.
std::string decodeHtmlCharacterReferences(const std::string& text) {
  static const std::pair<const char*, const char*> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    size_t semi = text.find(';', i + 1);
    // A reference may span at most 12 characters from "&" to ";", enough for "&#x10FFFF;". A
    // longer gap means the "&" is ordinary text.
    if (semi == std::string::npos || semi - i > 12) {
      out += text[i++];
      continue;
    }
    std::string name = text.substr(i + 1, semi - i - 1);
    bool done = false;
    if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      std::string digits = name.substr(hex ? 2 : 1);
      char* end = nullptr;
      unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // The end test refuses trailing junk such as "#12a". Too large a number makes strtoul()
      // return its maximum, which the upper bound rejects; zero and surrogates have no valid UTF-8
      // form to write.
      if (!digits.empty() && end && *end == '\0' && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        appendUtf8(out, uint32_t(cp));
        done = true;
      }
    } else {
      for (const auto& [n, v] : kNamed)
        if (name == n) {
          out += v;
          done = true;
          break;
        }
    }
    if (done) {
      i = semi + 1;
    } else {
      // Only the "&" is copied, not the text up to the semicolon, since a real reference may start
      // inside it: in "&x &lt;" the second "&" is still decoded.
      out += text[i++];
    }
  }
  return out;
}

// Looks for a form tag with at least one character after its name, so a bare "<form>" does not
// count. The method attribute is not examined.
bool isFormPostInHTMLString(const std::string& page) {
  if (page.empty()) return false;
  static const Pattern form("<form[^>]+?>");
  return !form.all(page).empty();
}

QZPostForm parsePostFormFromHTMLString(const std::string& page) {
  // One class for any character: an alternation such as (\r|\n|.) can match
  // a carriage return two ways, and backtracking over a CRLF page's tail then
  // doubles with each line until the match limit ends it with no form.
  static const Pattern formBody("<form[^>]+?>([\\s\\S]+)</form>");
  static const Pattern openTag("<form[^<]+?>");
  static const Pattern action("(action=\")[^<]+?(\")");
  static const Pattern quoted("(\")[^\"]+?(\")");
  static const Pattern samlParam("saml(\\w*)=([^&=])+");
  static const Pattern input("<input[^>]+?>");
  static const Pattern name("name=\"[^\"]+?\"");
  static const Pattern value("value=\"[^\"]+?\"");
  QZPostForm out;
  auto form = formBody.last(page);
  // A page without a closed form gives the result as constructed, with no action and no inputs.
  if (!form) return out;
  // The greedy body runs from the first form to the last closing tag: only
  // the last form's own fields are its inputs.
  auto tags = openTag.all(*form);
  if (!tags.empty()) form = form->substr(tags.back().begin);
  if (auto tag = openTag.last(*form))
    if (auto attr = action.last(*tag))
      if (auto q = quoted.last(*attr)) out.actionurl = decodeHtmlCharacterReferences(withoutQuotes(*q));
  if (out.actionurl) {
    auto qm = out.actionurl->find('?');
    // Searched only from the "?" on, so a path containing "saml" cannot match. For
    // "?SAMLRequest=abc&x=1" the match is "SAMLRequest=abc" and the token "abc"; the pattern
    // guarantees the "=" that find() looks for.
    if (qm != std::string::npos)
      if (auto m = samlParam.last(out.actionurl->substr(qm))) out.actiontoken = m->substr(m->find('=') + 1);
  }
  for (const auto& m : input.all(*form)) {
    std::string tag = form->substr(m.begin, m.end - m.begin);
    auto n = name.last(tag);
    auto v = value.last(tag);
    // A field needs a double-quoted, non-empty name and value to be listed, so submit buttons
    // without a name drop out here.
    if (!n || !v) continue;
    auto nq = quoted.last(*n);
    auto vq = quoted.last(*v);
    if (!nq || !vq) continue;
    std::string fieldName = decodeHtmlCharacterReferences(withoutQuotes(*nq));
    // Decoded as the browser would post it; an escaped token otherwise
    // reaches the service corrupted.
    std::string fieldValue = decodeHtmlCharacterReferences(withoutQuotes(*vq));
    out.inputs.emplace_back(fieldName, fieldValue);
    std::string lower = fieldName;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // If several field names contain "saml" in any case, the last one supplies the token; all of
    // them remain in inputs.
    if (lower.find("saml") != std::string::npos) out.posttoken = fieldValue;
  }
  return out;
}

QZGetSAMLAuthidRequest::QZGetSAMLAuthidRequest(int type_) {
  type = kQZGetSAMLAuthidRequest;
  samlType = type_;
  samlDanceMode = type_ == 1 ? 2 : 0;
}

// A usable token turns the default request into type 1, with dance mode 3 in place of the 2 the
// constructor gives that type. A missing or empty token leaves the request as default-constructed.
std::shared_ptr<QZGetSAMLAuthidRequest> QZGetSAMLAuthidRequest::initWithSAMLAuthToken(const std::optional<std::string>& token) {
  auto r = std::make_shared<QZGetSAMLAuthidRequest>();
  if (token && !token->empty()) {
    r->samlType = 1;
    r->samlDanceMode = 3;
    r->samlAuthToken = token;
  }
  return r;
}

// Types 0 and 2 log on with the user's name and password and need the address to fetch the request
// token from; type 1 already holds its token and needs only the subdomain besides. Any other type
// is invalid.
bool QZGetSAMLAuthidRequest::isValidRequest() {
  if (!user) return false;
  if (samlType == 0 || samlType == 2)
    return !QZUtils::isStringNullOrEmpty(samlRequestTokenURLString) && !QZUtils::isStringNullOrEmpty(user->username) &&
           !QZUtils::isStringNullOrEmpty(user->password) && !QZUtils::isStringNullOrEmpty(user->subdomain);
  if (samlType == 1) return !QZUtils::isStringNullOrEmpty(samlAuthToken) && !QZUtils::isStringNullOrEmpty(user->subdomain);
  return false;
}

std::optional<std::string> QZGetSAMLAuthidRequest::getURLString() {
  if (!isValidRequest()) return std::nullopt;
  return getURLStringWithPath(kPathSamlAcs);
}

std::optional<QZParameters> QZGetSAMLAuthidRequest::getHeaders() {
  if (!isValidRequest()) return std::nullopt;
  QZParameters p;
  // May also fill in deviceID on this request, so building the headers is not free of side
  // effects.
  addClientIdentity(p, deviceID, user.get(), isAutoLogin.value_or(false));
  // The identity set ends with the device id; the SAML flags go before it.
  QZParameters ordered;
  std::optional<std::pair<std::string, std::string>> device;
  for (const auto& [k, v] : p.pairs()) {
    if (k == "deviceid" || k == "register") {
      device.emplace(k, v);
    } else if (k != "modified") {
      ordered.set(k, v);
    }
  }
  ordered.set("apilogin", "1");
  ordered.set("askidp", "0");
  ordered.set("uget", "1");
  ordered.set("fmt", "json");
  // Relies on addClientIdentity() having set "modified". The loop above held it back so that it
  // lands after the flags and just before the device entry.
  ordered.set("modified", *p.get("modified"));
  if (device) ordered.set(device->first, device->second);
  return ordered;
}

std::any QZGetSAMLAuthidRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  return QZAuthidInfo::parseAuthidInfoFromJSONDictionary(value);
}

// Answers for type 2 only. It returns the token and, on success, also sets
// authenticationProviderURLString; on failure that member keeps its earlier value.
std::optional<std::string> QZGetSAMLAuthidRequest::parseSAMLRequestTokenAndActionURL(const std::optional<std::string>& html) {
  if (!html || samlType != 2) return std::nullopt;
  static const Pattern formTag("<form[^<]+?>");
  // Within the tag the name must start with "postform" and come before the action; a form with
  // these attributes the other way round is not found.
  static const Pattern postForm("[nN][aA][mM][eE]=\"[pP][oO][sS][tT][fF][oO][rR][mM][^<]+?[aA][cC][tT][iI][oO][nN]=\"[^<]+?\"");
  static const Pattern action("(action=\")[^<]+?(\")");
  static const Pattern inputTag("<input[^<]+?>");
  static const Pattern requestInput(
      "[nN][aA][mM][eE]=\"[sS][aA][mM][lL][rR][eE][qQ][uU][eE][sS][tT][^<]+?[vV][aA][lL][uU][eE]=\"[^<]+?\"");
  static const Pattern value("(value=\")[^<]+?(\")");
  static const Pattern quoted("(\")[^<]+?(\")");
  std::optional<std::string> actionUrl, token;
  // The page is narrowed step by step, from tag to attributes to quoted value, and a later match
  // overwrites an earlier one, so the last fitting form decides.
  for (const auto& f : formTag.all(*html)) {
    std::string tag = html->substr(f.begin, f.end - f.begin);
    for (const auto& pf : postForm.all(tag)) {
      std::string part = tag.substr(pf.begin, pf.end - pf.begin);
      for (const auto& a : action.all(part)) {
        std::string attr = part.substr(a.begin, a.end - a.begin);
        if (auto q = quoted.first(attr)) actionUrl = withoutQuotes(*q);
      }
    }
  }
  for (const auto& in : inputTag.all(*html)) {
    std::string tag = html->substr(in.begin, in.end - in.begin);
    for (const auto& ri : requestInput.all(tag)) {
      std::string part = tag.substr(ri.begin, ri.end - ri.begin);
      for (const auto& v : value.all(part)) {
        std::string attr = part.substr(v.begin, v.end - v.begin);
        if (auto q = quoted.first(attr)) token = withoutQuotes(*q);
      }
    }
  }
  // Both are needed: the token is of no use without the address to take it to.
  if (!actionUrl || !token) return std::nullopt;
  auto pieces = platform::urlPieces(*actionUrl);
  if (!pieces) return std::nullopt;
  std::string path = pieces->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Only host and path of the action survive; its scheme and query are dropped. Trailing slashes
  // were removed to avoid a double one, so the path "/idp/" becomes "/idp/auth/basic/" and "/"
  // becomes "/auth/basic/".
  authenticationProviderURLString = "https://" + pieces->host + path + "/auth/basic/";
  return token;
}

// Answers for types 0 and 2, the ones that obtain their token from a page. Unlike the request
// token reader it stops at the first fitting input, and it changes nothing in the request.
std::optional<std::string> QZGetSAMLAuthidRequest::parseSAMLAuthTokenInString(const std::optional<std::string>& html) {
  if (!html || (samlType != 0 && samlType != 2)) return std::nullopt;
  static const Pattern inputTag("<input[^<]+?>");
  // The name only has to begin with "samlresponse", in any case, but it must precede the value
  // within the input tag.
  static const Pattern responseInput(
      "[nN][aA][mM][eE]=\"[sS][aA][mM][lL][rR][eE][sS][pP][oO][nN][sS][eE][^<]+?[vV][aA][lL][uU][eE]=\"[^<]+?\"");
  static const Pattern value("(value=\")[^<]+?(\")");
  static const Pattern quoted("(\")[^<]+?(\")");
  for (const auto& in : inputTag.all(*html)) {
    std::string tag = html->substr(in.begin, in.end - in.begin);
    for (const auto& ri : responseInput.all(tag)) {
      std::string part = tag.substr(ri.begin, ri.end - ri.begin);
      for (const auto& v : value.all(part)) {
        std::string attr = part.substr(v.begin, v.end - v.begin);
        if (auto q = quoted.first(attr)) return withoutQuotes(*q);
      }
    }
  }
  return std::nullopt;
}

}  // namespace qz
